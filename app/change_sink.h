// Changes to what a verdict depends on or where it goes, as each window
// reports them for the change history. The windows only say what changed;
// whoever keeps the history is set once at start-up (nothing is kept
// before that, or when no one is set).
#pragma once

#include <string>

#include "inspect/hue.h"

struct ChangeNote {
    std::string what;    // e.g. "モデル登録"
    std::string before;
    std::string after;
    bool byPlc = false;  // made by the PLC, not at the station
    bool keep = false;   // kept even where nothing else asks for a history (a lock removed)
    const FrameBuffer* picture = nullptr;  // a model store's still frame
};

struct ChangeSink {
    virtual ~ChangeSink() = default;
    virtual void changed(const ChangeNote& note) = 0;
};

void setChangeSink(ChangeSink* sink);
void noteChange(const ChangeNote& note);
