// Whether the I/O unit in use is still there, and finding it again when it
// went away (a bumped cable, a hub that reset). Driven by a timer on the GUI
// thread: every tick asks the device layer about the unit in use; while it is
// lost, every IoLinkRetryMs one search for it. Portable: the clock is passed
// in, so the tests drive it by hand.
#pragma once

#include <cstdint>

#include "io/io_signal.h"
#include "io/usb_layer.h"

// The timer's period: a lost unit shows within a tick and a half.
constexpr std::uint32_t IoLinkTickMs = 500;
// The pause between two searches for a lost unit.
constexpr std::int64_t IoLinkRetryMs = 2000;

// Shown after the main window's title while the unit in use is lost.
extern const char* const IoLostMark;

struct IoLink {
    bool lost = false;
    std::int64_t lostSinceMs = 0;
    std::int64_t nextSearchMs = 0;
    std::int32_t unit = -1;  // the unit watched: usbNo - 1 when I/O is in use
    int searches = 0;        // since it was lost
};

enum class IoLinkChange {
    None,
    Lost,     // show the mark
    Back,     // the unit is held again: clear the mark, write the idle code
    Dropped,  // I/O no longer in use (or another unit chosen): clear the mark
};

IoLinkChange ioLinkTick(IoLink& link, UsbLayer& layer, const IoSettings& io, std::int64_t nowMs);
