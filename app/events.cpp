/*
 * Holds recorded events in order until a loop takes them, and lets one window's inspection
 * triggers be picked out from among the others. A separate stateless function matches plain keys
 * to shortcut ids.
 */
#include "app/events.h"

void EventQueue::record(const Event& event) {
    // Goes back only as far as this window's latest event: after click, activation, click, both
    // clicks stay, because the activation lies between them.
    for (auto it = pending.rbegin(); it != pending.rend(); ++it) {
        if (it->window != event.window) continue;
        if (it->kind == event.kind && it->id == event.id && it->message == event.message && it->byKey == event.byKey)
            return;
        break;
    }
    pending.push_back(event);
    // A dropped repeat uses up no serial, and the serial passed in is overwritten.
    pending.back().serial = ++recordedSoFar;
}

bool EventQueue::take(Event& event) {
    if (pending.empty()) return false;
    event = pending.front();
    pending.pop_front();
    return true;
}

int EventQueue::takeTriggersSince(std::uint64_t since, std::uintptr_t window, int startButtonId,
                                  bool* firstByKey) {
    int taken = 0;
    for (auto it = pending.begin(); it != pending.end();) {
        // With a mark of 4, a trigger with serial 4 stays queued and one with serial 5 is taken.
        const bool trigger = it->serial > since && it->window == window &&
                             ((it->kind == EventKind::ControlCommand && it->id == startButtonId) ||
                              (it->kind == EventKind::ShortcutCommand && it->id == ShortcutInspect));
        if (trigger) {
            if (taken == 0 && firstByKey != nullptr)
                *firstByKey = it->kind == EventKind::ShortcutCommand || it->byKey;
            it = pending.erase(it);
            ++taken;
        } else {
            ++it;
        }
    }
    return taken;
}

int shortcutForKey(const KeyShortcut* keys, int count, bool keyDown, unsigned virtualKey, bool shift, bool control,
                   bool alt) {
    if (!keyDown || shift || control || alt) return 0;
    for (int i = 0; i < count; ++i)
        if (keys[i].virtualKey == virtualKey) return keys[i].id;
    return 0;
}
