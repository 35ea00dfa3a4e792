/*
 * Builds child controls and secondary windows from plain descriptions. A settings window is made
 * in a fixed order: its class is registered, the top-level window is created hidden and centred,
 * and its controls follow, so the caller can show it complete. Messages to such a window go to the
 * event layer first, which turns clicks and close requests into events for a waiting loop.
 */
#include "app/controls_win32.h"

#include "app/event_layer_win32.h"
#include "app/text_win32.h"

HWND createControl(HWND parent, const ControlSpec& spec, HFONT font) {
    const HWND control = CreateWindowExW(spec.exStyle, spec.windowClass, spec.text, WS_CHILD | WS_VISIBLE | spec.style,
                                         spec.x, spec.y, spec.width, spec.height, parent,
                                         reinterpret_cast<HMENU>(static_cast<INT_PTR>(spec.id)),
                                         GetModuleHandleW(nullptr), nullptr);
    if (control != nullptr) SendMessageW(control, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
    return control;
}

namespace {

LRESULT CALLBACK settingsWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    LRESULT result = 0;
    if (handleTopLevelMessage(window, message, wParam, lParam, result)) return result;
    return DefWindowProcW(window, message, wParam, lParam);
}

}  // namespace

bool registerSettingsWindowClass(const wchar_t* className) {
    WNDCLASSEXW known{};
    known.cbSize = sizeof known;
    const HINSTANCE instance = GetModuleHandleW(nullptr);
    // Registering the same name twice would fail, so a class that already exists counts as success
    // and a settings window can be opened again.
    if (GetClassInfoExW(instance, className, &known)) return true;
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = settingsWindowProc;
    wc.hInstance = instance;
    wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
    wc.lpszClassName = className;
    return RegisterClassExW(&wc) != 0;
}

HWND createCentredWindow(HWND over, const wchar_t* className, const wchar_t* title, int clientWidth, int clientHeight) {
    const DWORD style = WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU;
    RECT outer{0, 0, clientWidth, clientHeight};
    AdjustWindowRectEx(&outer, style, FALSE, 0);
    const int width = outer.right - outer.left;
    const int height = outer.bottom - outer.top;
    RECT owner{0, 0, 0, 0};
    if (over != nullptr) GetWindowRect(over, &owner);
    // A window 400 wide over one 324 wide at left 100 gets 100 + (324 - 400) / 2 = 62. With no
    // window to centre over, the rectangle stays zero, the result is negative and the position
    // ends at 0.
    const int x = owner.left + ((owner.right - owner.left) - width) / 2;
    const int y = owner.top + ((owner.bottom - owner.top) - height) / 2;
    HWND window = CreateWindowExW(0, className, title, style, x < 0 ? 0 : x, y < 0 ? 0 : y, width, height, nullptr,
                                  nullptr, GetModuleHandleW(nullptr), nullptr);
    if (window == nullptr) return nullptr;
    registerProgramWindow(window);
    SetWindowPos(window, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
    return window;
}

std::string controlTextUtf8(HWND window, int id) {
    const HWND control = GetDlgItem(window, id);
    const int length = control != nullptr ? GetWindowTextLengthW(control) : 0;
    if (length <= 0) return std::string();
    // One character more than the text, for the null GetWindowTextW writes; its return value
    // leaves that null out, so the resize drops it.
    std::wstring text(std::size_t(length) + 1, L'\0');
    const int got = GetWindowTextW(control, &text[0], length + 1);
    text.resize(std::size_t(got > 0 ? got : 0));
    return utf8FromWide(text);
}
