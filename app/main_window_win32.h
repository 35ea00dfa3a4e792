// The main window, its controls, the main loop, and the program's two ways
// out (shutDown, fatalExit). Shared Win32 state of the application shell.
#pragma once

#include <windows.h>

#include <string>

#include "app/main_controls.h"

extern HWND mainWindow;
extern POINT previewOrigin;

HWND mainControl(int id);

void lockMainControls(int locked);
void startReadyTimer();

[[noreturn]] void fatalExit(const wchar_t* text);
[[noreturn]] void shutDown();

// The system-modal "エラー" box with the exclamation icon.
void showErrorBox(const std::wstring& text);

// Beep at 800 Hz for 1 ms, then the simple beep.
void beepSimple();
