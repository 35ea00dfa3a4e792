// The event layer's queue: events recorded by our window procedures (close
// requests, activations, control and shortcut commands), delivered oldest
// first before any new message is fetched.
#pragma once

#include <cstdint>
#include <deque>

enum class EventKind { CloseRequest, Activation, ControlCommand, ShortcutCommand, Message };

struct Event {
    EventKind kind = EventKind::Message;
    std::uintptr_t window = 0;  // the window the event belongs to
    int id = 0;                 // control or shortcut id
    unsigned message = 0;       // for EventKind::Message
    std::uint64_t serial = 0;   // set when recorded: 1, 2, 3, ...
    // A button's command made by a key (Space on the focused button), not
    // the mouse: the operator pressed a key.
    bool byKey = false;
};

// Ids of the keyboard shortcut commands.
enum : int { ShortcutInspect = 50 };

// A plain key (no Shift, Ctrl or Alt) that gives a shortcut command. The
// same list builds the accelerator table and, should the system refuse the
// table, is matched by the event layer itself.
struct KeyShortcut {
    unsigned virtualKey;
    int id;
};

// The shortcut id a key message stands for, as an accelerator entry without
// modifier flags would: a key-down, plain or system, auto-repeat included,
// with none of Shift, Ctrl and Alt held. 0 when it stands for none.
int shortcutForKey(const KeyShortcut* keys, int count, bool keyDown, unsigned virtualKey, bool shift, bool control,
                   bool alt);

struct EventQueue {
    std::deque<Event> pending;
    std::uint64_t recordedSoFar = 0;

    // An event that repeats the last one recorded for the same window, still
    // waiting, is not recorded twice.
    void record(const Event& event);
    bool take(Event& event);

    // Everything recorded after this call has a serial above the mark.
    std::uint64_t mark() const { return recordedSoFar; }

    // Removes the inspection triggers of `window` recorded after `mark` (the
    // start button's command and the inspect shortcut) and returns how many
    // there were. Other events stay for their loop.
    // firstByKey, when given, tells whether the first one taken came from
    // the keyboard (the shortcut, or Space on the focused start button).
    int takeTriggersSince(std::uint64_t mark, std::uintptr_t window, int startButtonId,
                          bool* firstByKey = nullptr);
};
