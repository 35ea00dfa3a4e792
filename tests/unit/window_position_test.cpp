#include "app/window_position.h"

#include <gtest/gtest.h>

#include <climits>

namespace {

struct PositionCase {
    std::int32_t stored, opened;
};

// Taken as stored up to a billion pixels out, off the screen included; the
// 32-bit extremes (a hand-edited 99999999999 reads as 2147483647) are held.
const PositionCase kPositions[] = {
    {100, 100},
    {0, 0},
    {-5, -5},
    {-2000, -2000},
    {40000, 40000},
    {1 << 30, 1 << 30},
    {(1 << 30) + 1, 1 << 30},
    {INT_MAX - 300, 1 << 30},
    {INT_MAX, 1 << 30},
    {-(1 << 30), -(1 << 30)},
    {-(1 << 30) - 1, -(1 << 30)},
    {INT_MIN + 1, -(1 << 30)},
    {INT_MIN, -(1 << 30)},
};

TEST(WindowPosition, StoredPositionIsKeptUpToTheFarthest) {
    for (const PositionCase& c : kPositions) EXPECT_EQ(windowPositionFor(c.stored), c.opened) << c.stored;
}

// The largest main window (a 640 x 480 picture, under 1000 pixels a side)
// at the farthest position still ends inside the 32-bit range, and the
// position never equals the platform's "default position" value.
TEST(WindowPosition, RectangleStaysRepresentable) {
    for (const PositionCase& c : kPositions) {
        const std::int64_t opened = windowPositionFor(c.stored);
        EXPECT_LE(opened + 100000, std::int64_t{INT_MAX}) << c.stored;
        EXPECT_GT(opened, std::int64_t{INT_MIN}) << c.stored;
    }
}

}  // namespace
