/*
 * Steps the watch on one unit: a tick first matches the watched unit to the settings, then checks
 * it or, while it is lost, searches for it, and returns the one change the caller must show.
 */
#include "io/io_link.h"

const char* const IoLostMark = "［I/Oエラー］";

IoLinkChange ioLinkTick(IoLink& link, UsbLayer& layer, const IoSettings& io, std::int64_t nowMs) {
    const std::int32_t unit = ioActive(io) && io.usbNo >= 1 && io.usbNo <= layer.count() ? io.usbNo - 1 : -1;
    if (unit != link.unit) {
        // Settings changed in the I/O window: the mark was about the old unit.
        const bool wasLost = link.lost;
        link = IoLink{};
        link.unit = unit;
        if (wasLost) return IoLinkChange::Dropped;
    }
    if (unit < 0) return IoLinkChange::None;
    if (!link.lost) {
        if (layer.checkUnit(unit)) return IoLinkChange::None;
        link.lost = true;
        link.lostSinceMs = nowMs;
        // The first search waits a full pause too: lost at 10000 ms, searched for from 12000 ms.
        link.nextSearchMs = nowMs + IoLinkRetryMs;
        link.searches = 0;
        return IoLinkChange::Lost;
    }
    if (nowMs < link.nextSearchMs) return IoLinkChange::None;
    link.nextSearchMs = nowMs + IoLinkRetryMs;
    ++link.searches;
    if (!layer.findLostUnit(unit)) return IoLinkChange::None;
    link.lost = false;
    return IoLinkChange::Back;
}
