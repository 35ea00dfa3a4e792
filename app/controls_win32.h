// The fixed-layout windows of the program (main, model, I/O, records) are
// built from tables of child controls, and the small settings windows share
// one kind of window class.
#pragma once

#include <windows.h>

#include <cstddef>
#include <string>

// One child control, in client pixels. Tables list them in creation order,
// which is also the tab order.
struct ControlSpec {
    int id;
    const wchar_t* windowClass;
    DWORD style;  // WS_CHILD | WS_VISIBLE are added
    DWORD exStyle;
    int x, y, width, height;
    const wchar_t* text;
    const wchar_t* tip = nullptr;  // tooltip, where the window has them
};

// Creates the control on `parent` in `font`; nullptr when that failed.
HWND createControl(HWND parent, const ControlSpec& spec, HFONT font);

// Every control of a table, in the stock GUI font.
template <std::size_t N>
void createControls(HWND parent, const ControlSpec (&specs)[N]) {
    const HFONT guiFont = static_cast<HFONT>(GetStockObject(DEFAULT_GUI_FONT));
    for (const ControlSpec& spec : specs) createControl(parent, spec, guiFont);
}

// Registers, once, a class for a settings window whose procedure hands every
// message to the event layer first: arrow pointer, button-face background.
bool registerSettingsWindowClass(const wchar_t* className);

// A secondary window of the program, of a class already registered: title
// bar and close box only, always on top, sized by its client area and
// centred over `over` with its left and top kept at 0 or more; one of the
// program's windows. Shown by the caller once its texts are in.
HWND createCentredWindow(HWND over, const wchar_t* className, const wchar_t* title, int clientWidth, int clientHeight);

// The same with a settings window's class (registerSettingsWindowClass) and
// every control of the table.
template <std::size_t N>
HWND createSettingsWindow(HWND over, const wchar_t* className, const wchar_t* title, const ControlSpec (&specs)[N],
                          int clientWidth, int clientHeight) {
    if (!registerSettingsWindowClass(className)) return nullptr;
    const HWND window = createCentredWindow(over, className, title, clientWidth, clientHeight);
    if (window != nullptr) createControls(window, specs);
    return window;
}

// A control's text in UTF-8 (empty when the control is missing).
std::string controlTextUtf8(HWND window, int id);
