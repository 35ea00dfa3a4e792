#include "app/events.h"

void EventQueue::record(const Event& event) {
    for (auto it = pending.rbegin(); it != pending.rend(); ++it) {
        if (it->window != event.window) continue;
        if (it->kind == event.kind && it->id == event.id && it->message == event.message) return;
        break;
    }
    pending.push_back(event);
}

bool EventQueue::take(Event& event) {
    if (pending.empty()) return false;
    event = pending.front();
    pending.pop_front();
    return true;
}

int shortcutForKey(const KeyShortcut* keys, int count, bool keyDown, unsigned virtualKey, bool shift, bool control,
                   bool alt) {
    if (!keyDown || shift || control || alt) return 0;
    for (int i = 0; i < count; ++i)
        if (keys[i].virtualKey == virtualKey) return keys[i].id;
    return 0;
}
