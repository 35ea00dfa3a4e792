// Window sizes from the capture driver's figures. A driver may report any
// 32-bit size; the sums are made in 64 bits and a size beyond what a window
// can be is not applied at all.
#pragma once

#include <cstdint>

#include "capture/video_format.h"

// The largest width or height given to a window.
constexpr std::int64_t LargestWindowSide = 32767;

struct WindowSize {
    std::int32_t width = 0;
    std::int32_t height = 0;
};

// The capture window takes the status's image size. False when either side
// is beyond LargestWindowSide.
bool captureWindowSizeFor(std::uint32_t statusWidth, std::uint32_t statusHeight, WindowSize& size);

// The main window's client area: the display size plus the preview origin
// and twice the border on each axis. False when either side is beyond
// LargestWindowSide.
bool mainClientSizeFor(const DisplaySize& display, std::int32_t originX, std::int32_t originY,
                       std::int32_t borderX, std::int32_t borderY, WindowSize& size);
