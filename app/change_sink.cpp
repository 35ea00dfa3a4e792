/*
 * Passes change notes to the sink set at start-up, or drops them.
 */
#include "app/change_sink.h"

namespace {
ChangeSink* current = nullptr;
}

void setChangeSink(ChangeSink* sink) { current = sink; }

void noteChange(const ChangeNote& note) {
    if (current != nullptr) current->changed(note);
}
