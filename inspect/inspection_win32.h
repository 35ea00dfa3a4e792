// Win32 half of the inspection cycle: the frame callback the capture window
// calls, arming from the main loop, and the result label's colours. The main
// window's labels, outline and beep are reached through MainWindowPort.
#pragma once

#include <windows.h>
#include <vfw.h>

#include "inspect/inspection_cycle.h"

struct MainWindowPort;

// Whoever keeps records of the verdicts (none by default).
struct VerdictSink {
    virtual ~VerdictSink() = default;
    virtual void verdictShown(const VerdictFacts& facts, const FrameBuffer& frame) = 0;
};
void attachVerdictSink(VerdictSink* sink);

// Product types as the frame callback needs them (none by default): whether
// the PLC chooses the type, the active one, and the switch itself.
struct TypeSwitcher {
    virtual ~TypeSwitcher() = default;
    virtual bool plcChooses() = 0;
    virtual int activeType() = 0;
    virtual std::string activeTypeName() = 0;  // UTF-8
    virtual bool switchType(int number) = 0;
    virtual void changeoverRefused(int number) = 0;
};
void attachTypeSwitcher(TypeSwitcher* switcher);

// Once at start-up, before any other call.
void attachInspectionToMainWindow(MainWindowPort& port);

void createResultBrushes();
void deleteResultBrushes();

// The main window's message hook: colours the result label by its shade.
LRESULT onResultLabelColour(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

LRESULT CALLBACK captureFrameCallback(HWND window, LPVIDEOHDR header);

void armInspectionNow(TriggerSource source);
void setResultShadeNow(int shade);
