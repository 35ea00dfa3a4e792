// The main window, the main loop, and the program's two ways out (shutDown,
// fatalExit). The main window's controls stay its own; the other halves
// reach it through MainWindowPort.
#pragma once

#include <windows.h>

#include <string>

extern HWND mainWindow;
extern POINT previewOrigin;

[[noreturn]] void fatalExit(const wchar_t* text);
[[noreturn]] void shutDown();

// The system-modal "エラー" box with the exclamation icon.
void showErrorBox(const std::wstring& text);

// Beep at 800 Hz for 1 ms, then the simple beep.
void beepSimple();
