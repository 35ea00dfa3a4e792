// The Video for Windows capture window on the main window: library loading,
// driver connection, preview with the frame callback, window fitting, the
// video-format check against the driver, and the three driver dialogs.
#pragma once

#include <windows.h>

extern HWND captureWindow;

// Loads avicap32.dll from the system folder only; ends the program through
// fatalExit when it is missing or lacks capCreateCaptureWindowA.
void requireCaptureLibrary();
void releaseCaptureLibrary();

void startCapture();
void setPreview(int on);
void stopFrameDelivery();
void fitCaptureWindow();
void layoutMainWindow();
int checkVideoFormatNow();

// Buttons 1 "形式", 2 "入力", 3 "圧縮".
void runDriverDialog(int buttonId);
