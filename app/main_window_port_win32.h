// What the capture, inspection, model-window and I/O halves may ask of the
// main window. The
// main window owns its controls, its timer and the program's ways out; it
// implements this and hands it to each half at start-up, so neither half
// sees the shell's own state.
#pragma once

#include <windows.h>

#include <string>

struct MainWindowPort {
    virtual ~MainWindowPort() = default;

    // Null until the main window has been created.
    virtual HWND window() = 0;
    // Where the live picture starts in the main window's client area.
    virtual POINT previewOrigin() = 0;

    // The main window's controls, by their control ids (app/main_controls.h).
    virtual void enableControl(int id, bool enabled) = 0;
    virtual void setControlText(int id, const std::string& utf8) = 0;
    virtual void focusControl(int id) = 0;
    virtual void repaintControl(int id) = 0;
    virtual bool isControl(HWND window, int id) = 0;

    // Locks (grey result label, texts cleared) or unlocks the controls.
    virtual void lockControls(bool locked) = 0;
    // Unlocks the controls about a second later, once the check reports ready.
    virtual void startReadyTimer() = 0;

    // The system-modal "エラー" box.
    virtual void showErrorBox(const std::wstring& text) = 0;
    // Beep at 800 Hz for 1 ms, then the simple beep.
    virtual void beep() = 0;
    // The model window's pointer shapes, loaded at start-up (0 arrow, 1 cross,
    // 2 NW-SE, 3 N-S, 4 NE-SW, 5 W-E sizing).
    virtual HCURSOR pointerShape(int shape) = 0;
    // Shown after the title while something needs the operator's eye; each
    // subsystem owns one slot, so one clearing its mark leaves the other's.
    // An empty text clears the slot.
    enum class TitleMarkSlot { Type = 0, Io = 1, Record = 2, Drift = 3 };
    virtual void setTitleMark(TitleMarkSlot slot, const std::string& utf8) = 0;
    // The fatal box, then the normal shutdown.
    [[noreturn]] virtual void fatalExit(const wchar_t* text) = 0;
};
