// Win32 half of the inspection cycle: the frame callback the capture window
// calls, arming from the main loop, and the result label's colours.
#pragma once

#include <windows.h>
#include <vfw.h>

void createResultBrushes();
void deleteResultBrushes();

// The main window's message hook: colours the result label by its shade.
LRESULT onResultLabelColour(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

LRESULT CALLBACK captureFrameCallback(HWND window, LPVIDEOHDR header);

void armInspectionNow();
void setResultShadeNow(int shade);
