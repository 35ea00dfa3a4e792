// The model window. Until it is built, opening it behaves as a window that
// was closed at once without storing: the main loop's activation handling
// then restarts the preview and reloads the model.
#include "model/model_window.h"

#include <windows.h>

#include "app/main_window_win32.h"

int modelWindowUsed = 0;

void openModelWindow() {
    modelWindowUsed = 1;
    SetForegroundWindow(mainWindow);
    PostMessageW(mainWindow, WM_ACTIVATE, WA_ACTIVE, 0);
}
