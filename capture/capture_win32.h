// The Video for Windows capture window on the main window: library loading,
// driver connection, preview with the frame callback, window fitting, the
// video-format check against the driver, and the three driver dialogs.
// Everything it needs of the main window comes through MainWindowPort.
#pragma once

#include <windows.h>
#include <vfw.h>

struct MainWindowPort;

// Once at start-up, before any other call.
void attachCaptureToMainWindow(MainWindowPort& port);

// Loads avicap32.dll from the system folder only; ends the program through
// the port's fatalExit when it is missing or lacks capCreateCaptureWindowA.
void requireCaptureLibrary();
void releaseCaptureLibrary();

// Creates the capture window on the main window, with `onFrame` as the
// driver's frame callback.
void startCapture(CAPVIDEOCALLBACK onFrame);
void setPreview(int on);
void stopFrameDelivery();
void fitCaptureWindow();
void layoutMainWindow();
int checkVideoFormatNow();

// Buttons 1 "形式", 2 "入力", 3 "圧縮".
void runDriverDialog(int buttonId);
