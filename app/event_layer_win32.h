// The event layer over the Win32 message queue, the one message hook slot
// shared by all our top-level windows, and the helpers that let messages run
// during longer actions. Every loop of the program (main, model window, I/O
// settings window) takes its events from waitEvent.
#pragma once

#include <windows.h>

#include "app/events.h"
#include "inspect/hue.h"

// A hook's answer when it leaves the message to the window's own handling.
constexpr LRESULT HookNotHandled = LRESULT(0xE0E0E0E1);

using MessageHook = LRESULT (*)(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

void installMessageHook(MessageHook hook);

// Called first by the procedure of each of our top-level windows. Runs the
// hook and records events. Returns true with `result` when the message is
// fully handled; false when the window's own handling should go on.
bool handleTopLevelMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result);

// Marks a window as one of ours (for shortcuts and Tab navigation).
void registerProgramWindow(HWND window);
void unregisterProgramWindow(HWND window);

// Keyboard shortcuts of one window: active only while that window is active.
// `keys` (kept by the caller for the whole run) are what `shortcuts` was
// built from; without a table they are matched on key-down instead.
void setShortcuts(HWND window, HACCEL shortcuts, const KeyShortcut* keys, int keyCount);

// Blocks until the next event.
Event waitEvent();

// What a secondary window's loop waits for: the next control command of
// `window` (its id), or WindowCloseRequest for its close box; every other
// event goes by.
constexpr int WindowCloseRequest = -1;
int waitWindowCommand(HWND window);

// Exactly 15 passes; each removes at most one pending message of the thread
// and translates and dispatches it. Never waits; no shortcuts.
void pumpMessages();

// Start-button commands and inspect shortcuts of `window` recorded since
// `mark` (from eventMark), taken out of the queue; returns their number.
// firstByKey: whether the first came from the keyboard.
std::uint64_t eventMark();
int takeInspectionTriggers(HWND window, std::uint64_t mark, bool* firstByKey = nullptr);

// Records a command of the window (a system-menu item) as a control command
// with that id, for the window's loop.
void recordWindowCommand(HWND window, int id);

// The region's outline in inverting ink over whatever the window shows,
// children included; drawing it twice restores the picture.
void drawRegionOutline(HWND window, POINT origin, const InspectionRegion& region);
void drawRegionOutlineOn(HDC dc, POINT origin, const InspectionRegion& region);

std::uintptr_t windowKey(HWND window);
