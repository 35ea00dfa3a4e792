#include "capture/window_layout.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace {

struct StatusCase {
    std::uint32_t width, height;
    bool applied;
};

// Sizes a driver may report: what a window can have is taken as it is; the
// rest, up to the 32-bit extremes, leaves the windows alone.
const StatusCase kStatusSizes[] = {
    {320, 240, true},
    {0, 0, true},
    {640, 480, true},
    {32767, 32767, true},
    {32768, 240, false},
    {320, 32768, false},
    {0x7FFFFFFFu, 480, false},
    {0x80000000u, 0x80000000u, false},
    {0xFFFFFFFFu, 240, false},
    {320, 0xFFFFFFFFu, false},
};

TEST(WindowLayout, CaptureWindowTakesOnlySizesAWindowCanHave) {
    for (const StatusCase& c : kStatusSizes) {
        WindowSize size{-7, -7};
        EXPECT_EQ(captureWindowSizeFor(c.width, c.height, size), c.applied) << c.width << "x" << c.height;
        if (c.applied) {
            EXPECT_EQ(size.width, std::int32_t(c.width));
            EXPECT_EQ(size.height, std::int32_t(c.height));
        } else {
            EXPECT_EQ(size.width, -7) << "untouched when refused";
        }
    }
}

struct ClientCase {
    std::int32_t displayWidth, displayHeight;
    bool applied;
    std::int32_t width, height;
};

// With the usual origin (2, 72) and a border of 1: the display size plus
// 4 and 74. Display sizes come from the capture size, so any 32-bit value
// from 320 x 240 up reaches here; the sums must not wrap.
const ClientCase kClientSizes[] = {
    {320, 240, true, 324, 314},
    {640, 480, true, 644, 554},
    {32763, 32693, true, 32767, 32767},
    {32764, 240, false, 0, 0},
    {320, 32694, false, 0, 0},
    {2147483647, 480, false, 0, 0},
    {640, 2147483647, false, 0, 0},
    {2147483647, 2147483647, false, 0, 0},
};

TEST(WindowLayout, MainClientSumsInSixtyFourBits) {
    for (const ClientCase& c : kClientSizes) {
        WindowSize size;
        const DisplaySize display{c.displayWidth, c.displayHeight};
        EXPECT_EQ(mainClientSizeFor(display, 2, 72, 1, 1, size), c.applied)
            << c.displayWidth << "x" << c.displayHeight;
        if (c.applied) {
            EXPECT_EQ(size.width, c.width);
            EXPECT_EQ(size.height, c.height);
        }
    }
}

// The display size of a frame size near 2^31 reaches the layout unchanged
// and is refused there, not wrapped into a small window.
TEST(WindowLayout, HugeCaptureSizeIsRefusedNotWrapped) {
    WindowSize size;
    EXPECT_FALSE(mainClientSizeFor(displaySizeFor(2147483647, 2147483647), 2, 72, 1, 1, size));
    EXPECT_TRUE(mainClientSizeFor(displaySizeFor(160, 120), 2, 72, 1, 1, size));
    EXPECT_EQ(size.width, 324);
    EXPECT_EQ(size.height, 314);
}

}  // namespace
