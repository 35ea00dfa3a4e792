// The main window, the main loop, and the program's two ways out (shutDown,
// fatalExit), as the secondary windows see them. The main window's controls
// stay its own; capture and inspection reach it through MainWindowPort.
#pragma once

#include <windows.h>

#include <string>

extern HWND mainWindow;
extern POINT previewOrigin;

[[noreturn]] void fatalExit(const wchar_t* text);
[[noreturn]] void shutDown();

// The system-modal "エラー" box with the exclamation icon.
void showErrorBox(const std::wstring& text);

// The model window's pointer shapes, loaded at start-up (0 arrow, 1 cross,
// 2 NW-SE, 3 N-S, 4 NE-SW, 5 W-E sizing).
HCURSOR editCursor(int shape);

// Beep at 800 Hz for 1 ms, then the simple beep.
void beepSimple();
