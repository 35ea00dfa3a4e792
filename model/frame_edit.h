// Rectangle editing in the model window: which handle lies under the
// pointer, and how a drag moves or resizes the region. The region always
// stays at least 10 x 10 and inside the frame once editing starts.
#pragma once

#include <cstdint>

#include "inspect/hue.h"

enum PointerShape : int {
    PointerArrow = 0,
    PointerCross = 1,
    PointerSizeNwse = 2,
    PointerSizeNs = 3,
    PointerSizeNesw = 4,
    PointerSizeWe = 5,
};

// 0 none, 1 inside (move), 2..9 the handles clockwise from the top-left corner.
int hitZone(const InspectionRegion& region, std::int32_t x, std::int32_t y);
PointerShape pointerForZone(int zone);

struct FrameEditState {
    int hitState = 0;
    int dragging = 0;
    std::int32_t grabOffsetX = 0;
    std::int32_t grabOffsetY = 0;
};

extern FrameEditState frameEditState;

// Applies one drag step of `zone` for the pointer at (x, y).
void dragRegion(InspectionRegion& region, int zone, std::int32_t x, std::int32_t y, std::int32_t grabOffsetX,
                std::int32_t grabOffsetY, std::int32_t captureWidth, std::int32_t captureHeight);

// What a mouse message does to the window.
struct FrameEditEffects {
    virtual ~FrameEditEffects() = default;
    virtual bool hasMouseCapture() = 0;
    virtual void captureMouse() = 0;
    virtual void releaseMouse() = 0;
    virtual void setPointer(PointerShape shape) = 0;
    virtual void repaintStill() = 0;
    virtual void drawOutline(const InspectionRegion& region) = 0;
    virtual void showCoordinates(const InspectionRegion& region) = 0;
};

// CaptureLost: the window lost the mouse capture (another window took it,
// Alt+Tab, a system-modal box): the drag ends as on a release.
enum class MouseEvent { LeftDown, Move, LeftUp, CaptureLost };

// The pointer position from the message's lParam (client pixels of the
// window), relative to the picture origin, each taken as a signed 16-bit number.
void pointerFromMessage(std::uint32_t lParam, std::int32_t originX, std::int32_t originY, std::int32_t& x,
                        std::int32_t& y);

void frameEditMouse(FrameEditState& state, MouseEvent event, std::int32_t x, std::int32_t y,
                    InspectionRegion& region, std::int32_t captureWidth, std::int32_t captureHeight,
                    FrameEditEffects& fx);

// The window is closing: releases the capture if it is still held and ends
// any drag, so the next opening starts idle.
void frameEditEnd(FrameEditState& state, FrameEditEffects& fx);

// Makes a region taken from the settings file editable: at least 10 x 10 (or
// the frame's size, when smaller) and wholly inside the frame.
InspectionRegion editableRegion(const InspectionRegion& region, std::int32_t captureWidth,
                                std::int32_t captureHeight);
