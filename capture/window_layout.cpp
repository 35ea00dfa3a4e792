/*
 * Turns the driver's and the window's figures into sizes, refusing any side outside 0 to 32767. On
 * refusal the output size stays untouched, so callers must test the result.
 */
#include "capture/window_layout.h"

namespace {

bool fits(std::int64_t side) { return side >= 0 && side <= LargestWindowSide; }

}  // namespace

bool captureWindowSizeFor(std::uint32_t statusWidth, std::uint32_t statusHeight, WindowSize& size) {
    // Widening to 64 bits keeps the unsigned value: 4294967295 is refused, not taken as -1.
    if (!fits(statusWidth) || !fits(statusHeight)) return false;
    size = WindowSize{std::int32_t(statusWidth), std::int32_t(statusHeight)};
    return true;
}

bool mainClientSizeFor(const DisplaySize& display, std::int32_t originX, std::int32_t originY,
                       std::int32_t borderX, std::int32_t borderY, WindowSize& size) {
    const std::int64_t width = std::int64_t(display.width) + originX + 2 * std::int64_t(borderX);
    const std::int64_t height = std::int64_t(display.height) + originY + 2 * std::int64_t(borderY);
    if (!fits(width) || !fits(height)) return false;
    size = WindowSize{std::int32_t(width), std::int32_t(height)};
    return true;
}
