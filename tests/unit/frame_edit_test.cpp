// Rectangle editing: handle zones, pointer shapes and the drag rules.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "model/frame_edit.h"

namespace {

// Stands in for the window side of the editor. The calls that change something append a line to
// log, so a test can check both which effects ran and in what order; the capture query leaves no
// line.
struct EditRecorder : FrameEditEffects {
    // Kept up to date by the capture and release calls below. A test may also clear it directly to
    // imitate the system taking the capture, which then leaves no "release" in the log.
    bool captured = false;
    std::vector<std::string> log;
    bool hasMouseCapture() override { return captured; }
    void captureMouse() override {
        captured = true;
        log.push_back("capture");
    }
    void releaseMouse() override {
        captured = false;
        log.push_back("release");
    }
    // Logs the enum's number, so the expected logs in the tests depend on the order of the
    // enumerators: the cross reads "pointer 1" and the arrow "pointer 0".
    void setPointer(PointerShape shape) override { log.push_back("pointer " + std::to_string(int(shape))); }
    void repaintStill() override { log.push_back("still"); }
    void drawOutline(const InspectionRegion& r) override {
        log.push_back("outline " + std::to_string(r.left) + "," + std::to_string(r.top) + " " +
                      std::to_string(r.width) + "x" + std::to_string(r.height));
    }
    // The region is ignored: only the place of this call among the others is checked, and
    // drawOutline already records the numbers.
    void showCoordinates(const InspectionRegion&) override { log.push_back("coordinates"); }
};

bool sameRegion(const InspectionRegion& a, const InspectionRegion& b) {
    return a.left == b.left && a.top == b.top && a.width == b.width && a.height == b.height;
}

// Uses the same "left,top widthxheight" form as the outline entries in the log, so failure
// messages and logs can be compared by eye.
std::string text(const InspectionRegion& r) {
    return std::to_string(r.left) + "," + std::to_string(r.top) + " " + std::to_string(r.width) + "x" +
           std::to_string(r.height);
}

// Hover at (px, py), press, move to (x, y), release; returns the region.
InspectionRegion drag(InspectionRegion r, int px, int py, int x, int y, int capW = 320, int capH = 240) {
    // Every drag starts from a fresh idle state. The hover at the press point comes first so that
    // hitState already names the zone under the pointer when the button goes down.
    FrameEditState s;
    EditRecorder fx;
    frameEditMouse(s, MouseEvent::Move, px, py, r, capW, capH, fx);
    frameEditMouse(s, MouseEvent::LeftDown, px, py, r, capW, capH, fx);
    frameEditMouse(s, MouseEvent::Move, x, y, r, capW, capH, fx);
    frameEditMouse(s, MouseEvent::LeftUp, x, y, r, capW, capH, fx);
    // r is this function's own copy, edited in place by the events above, so the caller's starting
    // region stays as it was and can serve many cases.
    return r;
}

}  // namespace

TEST(FrameEdit, ZonesAndPointers) {
    // The handles sit at 100, 130 and 160 on both axes. The far ones lie at left + width and top +
    // height, so at 160 and not on the last pixel, 159.
    const InspectionRegion r{100, 100, 60, 60};
    struct Case {
        int x, y, zone;
        PointerShape pointer;
    };
    // A handle reaches 4 pixels to each side: 96 and 104 still hit the corner at 100, while 95
    // misses it. Zones run clockwise from 2 at the top-left corner to 9 at the left midpoint; 1 is
    // the inside and 0 is nothing. The border between handles belongs to zone 0, as (100, 115)
    // shows, so it does not move the region.
    const Case cases[] = {
        {100, 100, 2, PointerSizeNwse}, {96, 96, 2, PointerSizeNwse},  {95, 100, 0, PointerArrow},
        {104, 104, 2, PointerSizeNwse}, {130, 100, 3, PointerSizeNs},  {160, 100, 4, PointerSizeNesw},
        {160, 130, 5, PointerSizeWe},   {160, 160, 6, PointerSizeNwse}, {130, 160, 7, PointerSizeNs},
        {100, 160, 8, PointerSizeNesw}, {100, 130, 9, PointerSizeWe},  {130, 130, 1, PointerCross},
        {105, 105, 1, PointerCross},    {100, 115, 0, PointerArrow},    {160, 145, 0, PointerArrow},
        {161, 130, 5, PointerSizeWe},   {170, 130, 0, PointerArrow},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(hitZone(r, c.x, c.y), c.zone) << c.x << "," << c.y;
        EXPECT_EQ(pointerForZone(c.zone), c.pointer) << c.zone;
    }
}

TEST(FrameEdit, OnANarrowRegionTheCornerBeatsTheMidpoint) {
    // With handles at x = 100, 105 and 110 the squares overlap: they cover 96 to 104, 101 to 109
    // and 106 to 114. The order of the tests decides who gets the shared columns, so reordering
    // them would change which side a user grabs on a narrow region.
    const InspectionRegion r{100, 100, 10, 60};  // top midpoint at x = 105
    EXPECT_EQ(hitZone(r, 103, 100), 2);  // corner and midpoint squares overlap: the corner is tested first
    EXPECT_EQ(hitZone(r, 105, 100), 3);  // outside the left corner's open square
    EXPECT_EQ(hitZone(r, 107, 100), 3);  // the midpoint is tested before the right corner
    EXPECT_EQ(hitZone(r, 111, 100), 4);
}

TEST(FrameEdit, DragRules) {
    const InspectionRegion r{100, 100, 60, 60};
    struct Case {
        const char* name;
        int px, py, x, y;
        InspectionRegion expected;
    };
    // Moving keeps the grab offset: pressed 30 pixels in and dragged to x = 150, left becomes 120,
    // and it stops at 320 - 60 = 260. The left side keeps its offset too: pressed at 103 and moved
    // to 104 gives left 101, with the right side fixed at 160 and so width 59. The right side goes
    // straight to the pointer: at 158 the width is 158 - 100 = 58. A side dragged past its
    // opposite stops where 10 pixels remain, so left ends at 150.
    const Case cases[] = {
        {"move", 130, 130, 150, 120, {120, 90, 60, 60}},
        {"move against the right edge", 130, 130, 1000, 130, {260, 100, 60, 60}},
        {"move against the bottom edge", 130, 130, 130, 1000, {100, 180, 60, 60}},
        {"move against the left edge", 130, 130, -50, 130, {0, 100, 60, 60}},
        {"move against the top edge", 130, 130, 130, -5, {100, 0, 60, 60}},
        {"right handle 3 inside jumps to the pointer", 157, 130, 158, 130, {100, 100, 58, 60}},
        {"left handle 3 inside follows the movement", 103, 130, 104, 130, {101, 100, 59, 60}},
        {"left side past the right side", 100, 130, 200, 130, {150, 100, 10, 60}},
        {"right side past the left side", 160, 130, 50, 130, {100, 100, 10, 60}},
        {"top side past the bottom side", 130, 100, 130, 300, {100, 150, 60, 10}},
        {"bottom side past the top side", 130, 160, 130, 20, {100, 100, 60, 10}},
        {"right side past the frame", 160, 130, 400, 130, {100, 100, 220, 60}},
        {"bottom side past the frame", 130, 160, 130, 400, {100, 100, 60, 140}},
        {"left side to the frame edge and beyond", 100, 130, -30, 130, {0, 100, 160, 60}},
        {"top-left corner", 100, 100, 90, 80, {90, 80, 70, 80}},
        {"top-right corner", 160, 100, 200, 120, {100, 120, 100, 40}},
        {"bottom-right corner", 160, 160, 170, 150, {100, 100, 70, 50}},
        {"bottom-left corner", 100, 160, 120, 200, {120, 100, 40, 100}},
        {"pressed on the border away from handles: nothing", 100, 115, 300, 200, {100, 100, 60, 60}},
    };
    for (const Case& c : cases) {
        const InspectionRegion got = drag(r, c.px, c.py, c.x, c.y);
        EXPECT_TRUE(sameRegion(got, c.expected)) << c.name << ": got " << text(got) << " want " << text(c.expected);
    }
}

TEST(FrameEdit, PressCapturesReleaseEndsAndDragStepsRepaintInOrder) {
    InspectionRegion r{100, 100, 60, 60};
    FrameEditState s;
    EditRecorder fx;
    frameEditMouse(s, MouseEvent::Move, 130, 130, r, 320, 240, fx);
    frameEditMouse(s, MouseEvent::LeftDown, 130, 130, r, 320, 240, fx);
    EXPECT_EQ(s.dragging, 1);
    // The offset is the press point minus the region's corner, 130 - 100. The next move to 131
    // therefore puts left at 131 - 30 = 101.
    EXPECT_EQ(s.grabOffsetX, 30);
    frameEditMouse(s, MouseEvent::Move, 131, 131, r, 320, 240, fx);
    frameEditMouse(s, MouseEvent::LeftUp, 131, 131, r, 320, 240, fx);
    // The order matters within a drag step: the still is repainted before the outline, since
    // painting it later would cover the new outline. The release at an unchanged position draws
    // nothing more.
    EXPECT_EQ(fx.log, (std::vector<std::string>{"pointer 1", "capture", "pointer 1", "still", "outline 101,101 60x60",
                                                "coordinates", "release"}));
    EXPECT_EQ(s.dragging, 0);
    EXPECT_EQ(s.hitState, 0);
}

// A drag cut short without a release (capture taken by another window, the
// window closed by Alt+F4) ends there: the next move only hovers, and the
// next opening starts idle.
TEST(FrameEdit, LosingTheCaptureOrClosingEndsTheDrag) {
    struct Case {
        const char* name;
        bool closed;  // frameEditEnd instead of a lost capture
        // A release is due only while the editor still holds the capture. Once the system has
        // taken it there is nothing left to give back.
        bool releaseExpected;
    };
    const Case cases[] = {{"capture taken away", false, false}, {"window closed mid-drag", true, true}};
    for (const Case& c : cases) {
        InspectionRegion r{100, 100, 60, 60};
        FrameEditState s;
        EditRecorder fx;
        frameEditMouse(s, MouseEvent::Move, 130, 130, r, 320, 240, fx);
        frameEditMouse(s, MouseEvent::LeftDown, 130, 130, r, 320, 240, fx);
        frameEditMouse(s, MouseEvent::Move, 140, 140, r, 320, 240, fx);
        // Makes sure a drag was really under way, 140 - 30 = 110, because otherwise the checks on
        // its end would pass without testing anything.
        ASSERT_TRUE(sameRegion(r, {110, 110, 60, 60})) << c.name;
        fx.log.clear();
        if (c.closed) {
            frameEditEnd(s, fx);
        } else {
            fx.captured = false;  // the system took it
            // The event carries the position (0, 0), which must not be taken as a drag step: it
            // would pull the region into the frame's top-left corner. The later comparison with
            // 110,110 would show that.
            frameEditMouse(s, MouseEvent::CaptureLost, 0, 0, r, 320, 240, fx);
        }
        EXPECT_EQ(s.dragging, 0) << c.name;
        EXPECT_EQ(s.hitState, 0) << c.name;
        EXPECT_FALSE(fx.captured) << c.name;
        EXPECT_EQ(fx.log, c.releaseExpected ? std::vector<std::string>{"release"} : std::vector<std::string>{})
            << c.name << ": nothing is drawn";
        fx.log.clear();
        // (200, 200) is clear of the region, which now ends at 170, and of its handles, which
        // reach 174. A pure hover thus logs the arrow alone, with no still or outline.
        frameEditMouse(s, MouseEvent::Move, 200, 200, r, 320, 240, fx);
        EXPECT_TRUE(sameRegion(r, {110, 110, 60, 60})) << c.name << ": the region no longer follows the pointer";
        EXPECT_EQ(fx.log, std::vector<std::string>{"pointer 0"}) << c.name;
    }
    FrameEditState idle;
    EditRecorder fx;
    frameEditEnd(idle, fx);
    EXPECT_TRUE(fx.log.empty()) << "closing without a drag releases nothing";
}

TEST(FrameEdit, LeavingAHandleGivesTheArrowAndAPressThereStartsNothing) {
    InspectionRegion r{100, 100, 60, 60};
    FrameEditState s;
    EditRecorder fx;
    frameEditMouse(s, MouseEvent::Move, 160, 130, r, 320, 240, fx);
    EXPECT_EQ(s.hitState, 5);
    frameEditMouse(s, MouseEvent::Move, 200, 200, r, 320, 240, fx);
    EXPECT_EQ(s.hitState, 0);
    EXPECT_EQ(fx.log.back(), "pointer 0");
    frameEditMouse(s, MouseEvent::LeftDown, 200, 200, r, 320, 240, fx);
    EXPECT_EQ(s.dragging, 0);
    EXPECT_TRUE(fx.captured) << "a press captures the mouse even outside every zone";
    // The capture is held but dragging is 0, so this move must not touch the region. Capture alone
    // is no sign of a drag.
    frameEditMouse(s, MouseEvent::Move, 10, 10, r, 320, 240, fx);
    EXPECT_TRUE(sameRegion(r, {100, 100, 60, 60}));
}

TEST(FrameEdit, PointerPositionIsSigned16BitRelativeToTheOrigin) {
    struct Case {
        // The low 16 bits hold x and the high 16 bits y, each signed, as in Windows mouse
        // messages. 0xFFF0 is -16, so with the origin at (2, 72) it gives -18 and -88; read as
        // unsigned, x would come out as 65518.
        std::uint32_t lParam;
        int x, y;
    };
    const Case cases[] = {
        {0x00480002u, 0, 0},           // (2, 72) is the picture origin
        {0x00C80066u, 100, 128},       // (102, 200)
        {0xFFF0FFF0u, -18, -88},       // outside the window, above and left (captured)
        {0x00000000u, -2, -72},
    };
    for (const Case& c : cases) {
        std::int32_t x = 0, y = 0;
        pointerFromMessage(c.lParam, 2, 72, x, y);
        EXPECT_EQ(x, c.x) << std::hex << c.lParam;
        EXPECT_EQ(y, c.y) << std::hex << c.lParam;
    }
}

TEST(FrameEdit, DraggingOutsideTheWindowKeepsLeftAndTopAtZero) {
    // Left and top stop at 0 while the opposite sides stay at 160, so the size grows to 160 by 160
    // and no further.
    const InspectionRegion got = drag({100, 100, 60, 60}, 100, 100, -18, -88);
    EXPECT_TRUE(sameRegion(got, {0, 0, 160, 160})) << text(got);
}

// A frame narrower than the 10-pixel minimum: a side dragged back keeps the
// region at the frame's size instead of pushing it past the edge.
TEST(FrameEdit, OnAFrameBelowTenPixelsTheRegionStaysInsideIt) {
    // The drag back to (2, 1) asks for less than the minimum, but 10 by 10 does not fit into 8 by
    // 6. The frame's limit wins over the minimum.
    const InspectionRegion got = drag({0, 0, 8, 6}, 8, 6, 2, 1, 8, 6);
    EXPECT_TRUE(sameRegion(got, {0, 0, 8, 6})) << text(got);
    EXPECT_TRUE(regionInsideFrame(got, 8, 6));
}

TEST(FrameEdit, HandEditedRegionsBecomeEditable) {
    struct Case {
        const char* name;
        InspectionRegion stored;
        int capW, capH;
        InspectionRegion expected;
    };
    // The size is settled before the position: it is brought between 10 and the frame's size, then
    // left and top between 0 and what remains. For {300, 10, 60, 60} the width is fine and left
    // drops to 320 - 60 = 260. In the extreme case left + width would overflow 32 bits. The lowest
    // int is written as -2147483647 - 1 because 2147483648 does not fit an int.
    const Case cases[] = {
        {"already fine", {10, 10, 60, 60}, 320, 240, {10, 10, 60, 60}},
        {"too small", {10, 10, 3, 0}, 320, 240, {10, 10, 10, 10}},
        {"negative", {-50, -5, -3, -7}, 320, 240, {0, 0, 10, 10}},
        {"reaches past the right edge", {300, 10, 60, 60}, 320, 240, {260, 10, 60, 60}},
        {"wider than the frame", {0, 0, 1000, 1000}, 320, 240, {0, 0, 320, 240}},
        {"extreme", {2147483647, -2147483647 - 1, 2147483647, 2147483647}, 160, 120, {0, 0, 160, 120}},
        {"frame smaller than 10", {0, 0, 60, 60}, 8, 6, {0, 0, 8, 6}},
    };
    for (const Case& c : cases) {
        const InspectionRegion got = editableRegion(c.stored, c.capW, c.capH);
        EXPECT_TRUE(sameRegion(got, c.expected)) << c.name << ": got " << text(got);
    }
}

TEST(FrameEdit, AnySequenceFromAnEditableRegionStaysInsideAndAtLeastTenByTen) {
    // A deterministic walk over presses, moves and releases, including far outside the window.
    std::uint32_t seed = 12345;
    // Unsigned arithmetic wraps in a defined way, so the walk is the same on every platform. The
    // low bits of such a generator repeat quickly, hence the shift by 8. range must be above 0.
    auto next = [&seed](int range) {
        seed = seed * 1103515245u + 12345u;
        return int((seed >> 8) % std::uint32_t(range));
    };
    for (int run = 0; run < 200; ++run) {
        // Frames are at least 40 by 40, so the 10-pixel minimum always fits and the checks below
        // can demand it.
        const int capW = 40 + next(600), capH = 40 + next(440);
        // Inside braces the calls to next run left to right, which keeps the walk repeatable; as
        // ordinary function arguments their order would be unspecified.
        InspectionRegion r = editableRegion({next(700) - 50, next(500) - 50, next(700), next(500)}, capW, capH);
        FrameEditState s;
        EditRecorder fx;
        for (int step = 0; step < 300; ++step) {
            const int x = next(900) - 150, y = next(700) - 150;
            const int what = next(10);
            // Eight steps in ten are moves, and presses and releases come in no fixed pairs, so a
            // second press during a drag or a release without a press can also occur.
            const MouseEvent ev = what == 0 ? MouseEvent::LeftDown : what == 1 ? MouseEvent::LeftUp : MouseEvent::Move;
            frameEditMouse(s, ev, x, y, r, capW, capH, fx);
            ASSERT_TRUE(regionInsideFrame(r, capW, capH)) << "run " << run << " step " << step << ": " << text(r);
            ASSERT_GE(r.width, 10);
            ASSERT_GE(r.height, 10);
        }
    }
}
