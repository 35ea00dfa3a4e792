// The modal model window, opened from the main window's "モデル" button.
#pragma once

// Set when the model window closes; read and cleared by the main loop.
extern int modelWindowUsed;

struct MainWindowPort;

// The main window the model window opens over; given once at start-up.
void attachModelWindowToMainWindow(MainWindowPort& port);

void openModelWindow();
