// The modal model window, opened from the main window's "モデル" button.
#pragma once

// Set when the model window closes; read and cleared by the main loop.
extern int modelWindowUsed;

void openModelWindow();
