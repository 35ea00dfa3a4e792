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
