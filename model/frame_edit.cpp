/*
 * Turns mouse events into moves and resizes of a rectangle within a frame. While idle, each move
 * stores the zone under the pointer in hitState; a press freezes that zone and notes where the
 * region was grabbed, and later moves pass both to dragRegion. Release, lost capture and
 * frameEditEnd all return to idle. The limits in dragRegion count on a region that already fits
 * the frame, which editableRegion provides.
 */
#include "model/frame_edit.h"

#include <algorithm>

FrameEditState frameEditState;

namespace {

// The comparisons are strict, so a handle at 100 reaches from 96 to 104.
const std::int32_t handleTolerance = 5;
const std::int32_t minimumSide = 10;

bool inHandle(std::int64_t cx, std::int64_t cy, std::int32_t x, std::int32_t y) {
    return cx - handleTolerance < x && x < cx + handleTolerance && cy - handleTolerance < y &&
           y < cy + handleTolerance;
}

// A side dragged towards its opposite stops 10 pixels short of it.
void dragLowSide(std::int32_t& low, std::int32_t& size, std::int32_t n) {
    // The opposite side stays put. With low 50 and size 40 it lies at 90: n = 70 gives low 70 and
    // size 20, while n = 85 would leave 5 and gives low 80 and size 10. A region already at or
    // below the minimum is not shrunk further.
    if (std::int64_t(low) + size - n >= minimumSide) {
        size = std::int32_t(std::int64_t(size) + low - n);
        low = n;
    } else if (size > minimumSide) {
        // Uses the old size, so it must come before the size is overwritten.
        low = std::int32_t(std::int64_t(low) + size - minimumSide);
        size = minimumSide;
    }
}

// Likewise, but never past the frame's edge: a frame narrower than 10 pixels
// keeps the region at the frame's size.
void dragHighSide(std::int32_t low, std::int32_t& size, std::int32_t pointer, std::int32_t limit) {
    // With low 50 and limit 640, a pointer at 55 gives size 10 and one at 700 gives 590. With low
    // 635 only 5 pixels are left, and the size becomes 5.
    if (std::int64_t(pointer) - low < minimumSide)
        size = std::int32_t(std::min<std::int64_t>(minimumSide, std::int64_t(limit) - low));
    else if (pointer > limit) size = std::int32_t(std::int64_t(limit) - low);
    else size = std::int32_t(std::int64_t(pointer) - low);
}

}  // namespace

int hitZone(const InspectionRegion& r, std::int32_t x, std::int32_t y) {
    // Widened to 64 bits so that adding the sides cannot overflow.
    const std::int64_t left = r.left, top = r.top;
    const std::int64_t right = left + r.width, bottom = top + r.height;
    const std::int64_t midX = left + r.width / 2, midY = top + r.height / 2;
    // First match wins: corners before the midpoints next to them.
    const std::int64_t centres[8][2] = {{left, top},     {midX, top},    {right, top},  {right, midY},
                                        {right, bottom}, {midX, bottom}, {left, bottom}, {left, midY}};
    // Index 0 is zone 2, the top left corner. Handles win over the inside: in a 10 x 10 region
    // only the centre pixel still means move.
    for (int i = 0; i < 8; ++i)
        if (inHandle(centres[i][0], centres[i][1], x, y)) return i + 2;
    if (left < x && x < right && top < y && y < bottom) return 1;
    return 0;
}

PointerShape pointerForZone(int zone) {
    switch (zone) {
    case 1: return PointerCross;
    case 2:
    case 6: return PointerSizeNwse;
    case 3:
    case 7: return PointerSizeNs;
    case 4:
    case 8: return PointerSizeNesw;
    case 5:
    case 9: return PointerSizeWe;
    default: return PointerArrow;
    }
}

void dragRegion(InspectionRegion& r, int zone, std::int32_t x, std::int32_t y, std::int32_t grabOffsetX,
                std::int32_t grabOffsetY, std::int32_t captureWidth, std::int32_t captureHeight) {
    // Taking off the grab offset keeps the region from jumping: grabbed 3 pixels inside its left
    // side and dragged to x = 150, that side goes to 147. The right and bottom sides follow the
    // bare pointer instead.
    std::int32_t nx = std::int32_t(std::max<std::int64_t>(0, std::int64_t(x) - grabOffsetX));
    std::int32_t ny = std::int32_t(std::max<std::int64_t>(0, std::int64_t(y) - grabOffsetY));
    switch (zone) {
    case 1:
        // Moving keeps the size: a width of 100 in a frame of 640 stops at left = 540. A region
        // wider than the frame would get a negative left.
        if (std::int64_t(nx) + r.width > captureWidth) nx = captureWidth - r.width;
        if (std::int64_t(ny) + r.height > captureHeight) ny = captureHeight - r.height;
        r.left = nx;
        r.top = ny;
        break;
    case 2:
        dragLowSide(r.left, r.width, nx);
        dragLowSide(r.top, r.height, ny);
        break;
    case 3: dragLowSide(r.top, r.height, ny); break;
    case 4:
        dragHighSide(r.left, r.width, x, captureWidth);
        dragLowSide(r.top, r.height, ny);
        break;
    case 5: dragHighSide(r.left, r.width, x, captureWidth); break;
    case 6:
        dragHighSide(r.left, r.width, x, captureWidth);
        dragHighSide(r.top, r.height, y, captureHeight);
        break;
    case 7: dragHighSide(r.top, r.height, y, captureHeight); break;
    case 8:
        dragLowSide(r.left, r.width, nx);
        dragHighSide(r.top, r.height, y, captureHeight);
        break;
    case 9: dragLowSide(r.left, r.width, nx); break;
    default: break;
    }
}

void pointerFromMessage(std::uint32_t lParam, std::int32_t originX, std::int32_t originY, std::int32_t& x,
                        std::int32_t& y) {
    // The subtraction wraps at 16 bits and the cast restores the sign: a low word of 0xFFFE (-2)
    // with origin 10 gives 0xFFF4, that is -12. Captured pointers do go left of or above the
    // window.
    x = std::int16_t(std::uint16_t((lParam & 0xFFFF) - std::uint32_t(originX)));
    y = std::int16_t(std::uint16_t(((lParam >> 16) & 0xFFFF) - std::uint32_t(originY)));
}

void frameEditMouse(FrameEditState& s, MouseEvent event, std::int32_t x, std::int32_t y, InspectionRegion& region,
                    std::int32_t captureWidth, std::int32_t captureHeight, FrameEditEffects& fx) {
    switch (event) {
    case MouseEvent::LeftDown:
        if (!fx.hasMouseCapture()) fx.captureMouse();
        s.grabOffsetX = std::int32_t(std::int64_t(x) - region.left);
        s.grabOffsetY = std::int32_t(std::int64_t(y) - region.top);
        // Relies on the zone from the last move; a press outside the region takes the capture but
        // starts no drag.
        if (s.hitState > 0) s.dragging = 1;
        fx.setPointer(pointerForZone(s.hitState));
        break;
    case MouseEvent::Move:
        if (s.dragging == 0) {
            s.hitState = hitZone(region, x, y);
            fx.setPointer(pointerForZone(s.hitState));
        } else if (s.hitState > 0) {
            // The still picture wipes the previous outline, so it comes before the new one is
            // drawn.
            fx.repaintStill();
            dragRegion(region, s.hitState, x, y, s.grabOffsetX, s.grabOffsetY, captureWidth, captureHeight);
            fx.drawOutline(region);
            fx.showCoordinates(region);
        }
        break;
    case MouseEvent::LeftUp:
        // Should the release bring a CaptureLost event back here, it sets the same zeros.
        if (fx.hasMouseCapture()) fx.releaseMouse();
        s.dragging = 0;
        s.hitState = 0;
        break;
    case MouseEvent::CaptureLost:
        // Without the capture no release would reach us: the rectangle would
        // follow the pointer with no button held.
        s.dragging = 0;
        s.hitState = 0;
        break;
    }
}

void frameEditEnd(FrameEditState& s, FrameEditEffects& fx) {
    if (fx.hasMouseCapture()) fx.releaseMouse();
    s.dragging = 0;
    s.hitState = 0;
}

InspectionRegion editableRegion(const InspectionRegion& region, std::int32_t captureWidth,
                                std::int32_t captureHeight) {
    auto fit = [](std::int32_t low, std::int32_t size, std::int32_t limit, std::int32_t& outLow,
                  std::int32_t& outSize) {
        // Normally 10; a limit of 6 gives 6, and a limit of 0 gives 1, so a size is never zero.
        const std::int32_t smallest = std::min(minimumSide, std::max(limit, 1));
        outSize = std::max(smallest, std::min(size, std::max(limit, smallest)));
        // Needs the final size: low 635 with size 10 in 640 becomes 630.
        outLow = std::int32_t(std::max<std::int64_t>(0, std::min<std::int64_t>(low, std::int64_t(limit) - outSize)));
    };
    InspectionRegion r;
    fit(region.left, region.width, captureWidth, r.left, r.width);
    fit(region.top, region.height, captureHeight, r.top, r.height);
    return r;
}
