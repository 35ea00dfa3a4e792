/*
 * Turns window messages into events and hands them out one at a time. Window procedures pass their
 * messages to handleTopLevelMessage, which records what a loop should act on. waitEvent gives out
 * recorded events first; otherwise it fetches one message, applies shortcuts and Tab, dispatches
 * it and returns what that recorded. The hook, the queue, the window list and the shortcuts are
 * single values shared by the windows, so their loops draw from the same queue.
 */
#include "app/event_layer_win32.h"

#include <algorithm>
#include <vector>

#include "app/main_controls.h"

namespace {

MessageHook installedHook = nullptr;
EventQueue recorded;
std::vector<HWND> programWindows;
HWND shortcutWindow = nullptr;
HACCEL shortcutTable = nullptr;
const KeyShortcut* shortcutKeys = nullptr;
int shortcutKeyCount = 0;
// >0 while a key message is being dispatched: a button clicking then was
// pressed with the keyboard.
int keyDispatchDepth = 0;

bool isProgramWindow(HWND window) {
    return window != nullptr &&
           std::find(programWindows.begin(), programWindows.end(), window) != programWindows.end();
}

// The high bit of GetKeyState means down, as of the message being handled rather than this
// instant.
bool held(int key) { return (GetKeyState(key) & 0x8000) != 0; }

void dispatch(const MSG& msg) {
    TranslateMessage(&msg);
    const bool key = msg.message >= WM_KEYFIRST && msg.message <= WM_KEYLAST;
    // A count and not a flag, because a handler may pump messages and so dispatch another key
    // inside this one.
    if (key) ++keyDispatchDepth;
    DispatchMessageW(&msg);
    if (key) --keyDispatchDepth;
}

// The accelerator table's work, for a window whose table the system refused:
// a matching key-down becomes the shortcut command and goes no further.
bool takeShortcutKey(HWND active, const MSG& msg) {
    const int id = shortcutForKey(shortcutKeys, shortcutKeyCount,
                                  msg.message == WM_KEYDOWN || msg.message == WM_SYSKEYDOWN, unsigned(msg.wParam),
                                  held(VK_SHIFT), held(VK_CONTROL), held(VK_MENU));
    if (id == 0) return false;
    Event e;
    e.kind = EventKind::ShortcutCommand;
    e.window = windowKey(active);
    e.id = id;
    recorded.record(e);
    return true;
}

}  // namespace

std::uintptr_t windowKey(HWND window) { return reinterpret_cast<std::uintptr_t>(window); }

void installMessageHook(MessageHook hook) { installedHook = hook; }

void registerProgramWindow(HWND window) {
    if (!isProgramWindow(window)) programWindows.push_back(window);
}

void unregisterProgramWindow(HWND window) {
    programWindows.erase(std::remove(programWindows.begin(), programWindows.end(), window), programWindows.end());
    if (shortcutWindow == window) shortcutWindow = nullptr;
}

void setShortcuts(HWND window, HACCEL shortcuts, const KeyShortcut* keys, int keyCount) {
    shortcutWindow = window;
    shortcutTable = shortcuts;
    shortcutKeys = keys;
    shortcutKeyCount = keyCount;
}

bool handleTopLevelMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result) {
    if (installedHook != nullptr) {
        const LRESULT r = installedHook(window, message, wParam, lParam);
        // Any other answer, 0 included, ends the handling here, before an event is recorded.
        if (r != HookNotHandled) {
            result = r;
            return true;
        }
    }
    Event e;
    e.window = windowKey(window);
    switch (message) {
    case WM_CLOSE:
        // The window stays open: the loop decides what a close request means.
        e.kind = EventKind::CloseRequest;
        recorded.record(e);
        result = 0;
        return true;
    case WM_ACTIVATE:
        if (LOWORD(wParam) != WA_INACTIVE) {
            e.kind = EventKind::Activation;
            recorded.record(e);
        }
        return false;
    case WM_COMMAND:
        // An accelerator's command has a null lParam and 1 in the high word; a menu's has 0 there
        // and is not recorded.
        if (lParam == 0 && HIWORD(wParam) == 1) {
            e.kind = EventKind::ShortcutCommand;
            e.id = LOWORD(wParam);
            recorded.record(e);
        } else if (lParam != 0 && HIWORD(wParam) == BN_CLICKED) {
            // BN_CLICKED is 0, the same high word a menu choice has, so the control handle in
            // lParam is what tells a click from a menu.
            e.kind = EventKind::ControlCommand;
            e.id = LOWORD(wParam);
            e.byKey = keyDispatchDepth > 0;
            recorded.record(e);
        }
        return false;
    case WM_HSCROLL:
    case WM_VSCROLL:
        if (lParam != 0) {  // a trackbar's notification
            e.kind = EventKind::ControlCommand;
            // Scroll messages carry no control id, so it is asked of the handle.
            e.id = GetDlgCtrlID(reinterpret_cast<HWND>(lParam));
            recorded.record(e);
        }
        return false;
    default:
        return false;
    }
}

Event waitEvent() {
    Event e;
    if (recorded.take(e)) return e;
    MSG msg{};
    const BOOL got = GetMessageW(&msg, nullptr, 0, 0);
    // GetMessageW failed, so the message is cleared; it is not dispatched and comes back as a
    // Message event with no window.
    if (got == -1) msg = MSG{};
    const HWND active = GetActiveWindow();
    bool consumed = false;
    if (got > 0 && isProgramWindow(active)) {
        if (active == shortcutWindow && shortcutTable != nullptr &&
            TranslateAcceleratorW(active, shortcutTable, &msg)) {
            // The accelerator has already sent WM_COMMAND to the window, so its shortcut event is
            // recorded by now and the key must not be dispatched as well.
            consumed = true;
        } else if (active == shortcutWindow && shortcutTable == nullptr && takeShortcutKey(active, msg)) {
            consumed = true;
        } else if (msg.message == WM_KEYDOWN && msg.wParam == VK_TAB) {
            const bool back = (GetKeyState(VK_SHIFT) & 0x8000) != 0;
            // These windows are not dialogs, so Tab and Shift+Tab are carried out here. The key is
            // consumed even when there is no next control.
            const HWND next = GetNextDlgTabItem(active, GetFocus(), back ? TRUE : FALSE);
            if (next != nullptr) SetFocus(next);
            consumed = true;
        }
    }
    if (!consumed && got > 0) dispatch(msg);
    // Dispatching may have recorded several events: the oldest goes back now and the rest wait for
    // the next calls.
    if (recorded.take(e)) return e;
    e.kind = EventKind::Message;
    e.window = windowKey(msg.hwnd);
    e.message = msg.message;
    return e;
}

int waitWindowCommand(HWND window) {
    const std::uintptr_t key = windowKey(window);
    for (;;) {
        const Event e = waitEvent();
        // Events of other windows are already off the queue and are dropped here, so the main loop
        // won't see them later.
        if (e.window != key) continue;
        if (e.kind == EventKind::CloseRequest) return WindowCloseRequest;
        if (e.kind == EventKind::ControlCommand) return e.id;
    }
}

void pumpMessages() {
    for (int pass = 0; pass < 15; ++pass) {
        MSG msg;
        if (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) dispatch(msg);
    }
}

std::uint64_t eventMark() { return recorded.mark(); }

int takeInspectionTriggers(HWND window, std::uint64_t mark, bool* firstByKey) {
    return recorded.takeTriggersSince(mark, windowKey(window), StartButtonId, firstByKey);
}

void recordWindowCommand(HWND window, int id) {
    Event e;
    e.kind = EventKind::ControlCommand;
    e.window = windowKey(window);
    e.id = id;
    recorded.record(e);
}

void drawRegionOutline(HWND window, POINT origin, const InspectionRegion& region) {
    if (window == nullptr) return;
    HDC dc = GetDC(window);
    if (dc == nullptr) return;
    drawRegionOutlineOn(dc, origin, region);
    ReleaseDC(window, dc);
}

void drawRegionOutlineOn(HDC dc, POINT origin, const InspectionRegion& region) {
    HPEN pen = CreatePen(PS_SOLID, 1, RGB(0, 0, 0));
    HGDIOBJ oldPen = SelectObject(dc, pen);
    HGDIOBJ oldBrush = SelectObject(dc, GetStockObject(NULL_BRUSH));
    const int oldRop = SetROP2(dc, R2_NOT);
    // A region from a hand-edited file may hold any values: no int overflow, and
    // within what GDI accepts as coordinates.
    auto clampCoordinate = [](long long v) { return int(std::max(-(1LL << 26), std::min(v, 1LL << 26))); };
    // Added as 64-bit values: 2147483647 + 2 gives 2147483649, which is then clamped to 67108864
    // instead of overflowing.
    const long long left = (long long)origin.x + region.left;
    const long long top = (long long)origin.y + region.top;
    Rectangle(dc, clampCoordinate(left), clampCoordinate(top), clampCoordinate(left + region.width),
              clampCoordinate(top + region.height));
    // The old objects go back in before the pen is deleted, since a pen must not be deleted while
    // selected into a device context.
    SetROP2(dc, oldRop);
    SelectObject(dc, oldBrush);
    SelectObject(dc, oldPen);
    DeleteObject(pen);
}
