// The rectangle rules: from any region a settings file can hold, made
// editable, any sequence of presses, moves and releases (positions taken
// from lParam as the window gets them) keeps the region inside the frame and
// at least 10 x 10 where the frame allows it. Measuring the region, and the
// stored region as it was, reads only inside a heap buffer of exactly
// width * height * 3 bytes, whether as the inspection does (regionMeanHue) or
// as "登録" does (storeModelKeys, here with no settings file to write).
// Every int32 is a region a settings file can hold: readSetting saturates.
//
// Input: capture width and height (16 bits each: modulo 640 and 480, or
// modulo 16 when the top bit is set), the stored left, top, width and height
// (32 bits each), the hue kernel, the picture origin in the window (x, y), a
// pixel seed, then events: a byte for the kind (press, move, release) and how
// the position is given, then the position (see nextLParam).
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
#include <string>

#include "app/settings.h"
#include "fuzz_support.h"
#include "inspect/hue.h"
#include "model/frame_edit.h"
#include "model/model_store.h"

namespace {

struct Frame {
    std::int32_t width, height;
};

std::string text(const InspectionRegion& r) {
    return std::to_string(r.left) + "," + std::to_string(r.top) + " " + std::to_string(r.width) + "x" +
           std::to_string(r.height);
}

bool sameRegion(const InspectionRegion& a, const InspectionRegion& b) {
    return a.left == b.left && a.top == b.top && a.width == b.width && a.height == b.height;
}

// Inside, and as large as the rules promise: 10 pixels a side, or the whole
// side of a frame narrower than that.
void checkEditable(const InspectionRegion& r, const Frame& f, const char* when) {
    FUZZ_CHECK(regionInsideFrame(r, f.width, f.height), "%s: region %s outside the %dx%d frame", when,
               text(r).c_str(), f.width, f.height);
    FUZZ_CHECK(r.width >= std::min(10, f.width) && r.height >= std::min(10, f.height),
               "%s: region %s smaller than 10 x 10 in a %dx%d frame", when, text(r).c_str(), f.width, f.height);
}

struct CheckingEffects : FrameEditEffects {
    Frame frame;
    bool captured = false;
    explicit CheckingEffects(Frame f) : frame(f) {}
    bool hasMouseCapture() override { return captured; }
    void captureMouse() override {
        FUZZ_CHECK(!captured, "mouse captured twice");
        captured = true;
    }
    void releaseMouse() override {
        FUZZ_CHECK(captured, "mouse released without capture");
        captured = false;
    }
    void setPointer(PointerShape shape) override {
        FUZZ_CHECK(shape >= PointerArrow && shape <= PointerSizeWe, "pointer shape %d", int(shape));
    }
    void repaintStill() override {}
    void drawOutline(const InspectionRegion& r) override { checkEditable(r, frame, "outline"); }
    void showCoordinates(const InspectionRegion& r) override { checkEditable(r, frame, "coordinates"); }
};

// Measures with the selected kernel and, for small regions, against the plain definition.
void measure(const FrameBuffer& frame, const InspectionRegion& r, const char* what) {
    const HueTally tally = tallyRegionHue(frame, r);
    const bool inside = regionInsideFrame(r, frame.width, frame.height);
    std::mt19937 random(7);
    FUZZ_CHECK(storeModelKeys(frame, r, 10, 1, random) == inside, "%s: storing region %s gave %d", what,
               text(r).c_str(), !inside);
    if (!inside) {
        FUZZ_CHECK(tally.count == 0 && tally.sum == 0.0f, "%s: region %s outside the frame measured %d pixels", what,
                   text(r).c_str(), tally.count);
        return;
    }
    const std::int64_t area = std::int64_t(r.width) * r.height;
    FUZZ_CHECK(tally.count == area, "%s: region %s measured %d pixels", what, text(r).c_str(), tally.count);
    if (area <= 4096) {
        const HueTally plain = tallyRegionHuePlain(frame, r);
        FUZZ_CHECK(plain.count == tally.count && std::memcmp(&plain.sum, &tally.sum, sizeof(float)) == 0,
                   "%s: region %s sums %.9g, the plain definition %.9g", what, text(r).c_str(), double(tally.sum),
                   double(plain.sum));
        // The inspection's mean (the other measuring call) on the same region.
        const float mean = regionMeanHue(frame, r), wantMean = meanOfTally(tally);
        FUZZ_CHECK(std::memcmp(&mean, &wantMean, sizeof(float)) == 0, "%s: region %s: regionMeanHue %.9g, want %.9g",
                   what, text(r).c_str(), double(mean), double(wantMean));
    }
}

// The message's lParam: client coordinates, 16 bits each. Mode 0 takes it
// as it is; random positions seldom land on a 10-pixel handle, so mode 1
// aims near one of the region's handles or its centre (point, then signed
// byte offsets) and mode 2 anywhere over the frame and a 32-pixel margin.
std::uint32_t nextLParam(FuzzReader& in, int mode, const InspectionRegion& r, const Frame& f, std::int32_t originX,
                         std::int32_t originY) {
    if (mode == 0) return in.u32();
    std::int64_t x, y;
    if (mode == 1) {
        const int point = in.u8() % 9;
        const std::int64_t xs[3] = {r.left, r.left + r.width / 2, std::int64_t(r.left) + r.width};
        const std::int64_t ys[3] = {r.top, r.top + r.height / 2, std::int64_t(r.top) + r.height};
        x = xs[point % 3] + std::int8_t(in.u8());
        y = ys[point / 3] + std::int8_t(in.u8());
    } else {
        x = std::int64_t(in.u16() % (f.width + 64)) - 32;
        y = std::int64_t(in.u16() % (f.height + 64)) - 32;
    }
    return std::uint32_t(std::uint16_t(x + originX)) | std::uint32_t(std::uint16_t(y + originY)) << 16;
}

}  // namespace

// storeModelKeys measures and then writes the keys: to no file at all.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
    setSettingsPath(std::string());
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzReader in(data, size);
    // Half the frames are narrower or lower than 17 pixels, where the 10-pixel
    // minimum meets the frame's edges from both sides.
    const std::uint16_t rawWidth = in.u16(), rawHeight = in.u16();
    const Frame f{1 + (rawWidth & 0x8000 ? rawWidth % 16 : rawWidth % 640),
                  1 + (rawHeight & 0x8000 ? rawHeight % 16 : rawHeight % 480)};
    InspectionRegion stored;
    stored.left = in.i32();
    stored.top = in.i32();
    stored.width = in.i32();
    stored.height = in.i32();
    const std::uint8_t kernelChoice = in.u8() % 4;
    const std::int32_t originX = in.u8(), originY = in.u8();
    const std::uint8_t seed = in.u8();

    if (kernelChoice < 3) forceHueKernel(HueKernel(kernelChoice));  // false, unchanged, when the CPU lacks it
    else resetHueKernel();

    // Exactly the frame's bytes on the heap: one byte more is an overflow.
    const std::size_t bytes = std::size_t(f.width) * std::size_t(f.height) * 3;
    std::unique_ptr<std::uint8_t[]> pixels(new std::uint8_t[bytes]);
    FuzzRandom random(seed);
    for (std::size_t i = 0; i < bytes; i += 8) {
        const std::uint64_t v = random.next();
        std::memcpy(pixels.get() + i, &v, std::min<std::size_t>(8, bytes - i));
    }
    const FrameBuffer frame{pixels.get(), f.width, f.height};

    // A stored region is never trusted: one outside the frame, measured as it
    // is, gives nothing and reads nothing. (One inside is measured like any.)
    if (!regionInsideFrame(stored, f.width, f.height)) measure(frame, stored, "stored");

    InspectionRegion region = editableRegion(stored, f.width, f.height);
    checkEditable(region, f, "editable");
    if (regionInsideFrame(stored, f.width, f.height) && stored.width >= std::min(10, f.width) &&
        stored.height >= std::min(10, f.height)) {
        FUZZ_CHECK(sameRegion(region, stored), "editable region %s changed to %s", text(stored).c_str(),
                   text(region).c_str());
    }

    FrameEditState state;
    CheckingEffects fx(f);
    for (int step = 0; !in.atEnd() && step < 2000; ++step) {
        const std::uint8_t head = in.u8();
        const int kind = head % 3;
        const std::uint32_t lParam = nextLParam(in, head / 3 % 3, region, f, originX, originY);
        std::int32_t x = 0, y = 0;
        pointerFromMessage(lParam, originX, originY, x, y);
        FUZZ_CHECK(x == std::int16_t(std::uint16_t(lParam) - originX) &&
                       y == std::int16_t(std::uint16_t(lParam >> 16) - originY),
                   "lParam %08x gave %d,%d", lParam, x, y);
        const MouseEvent event = kind == 0 ? MouseEvent::LeftDown : kind == 1 ? MouseEvent::Move : MouseEvent::LeftUp;
        const InspectionRegion before = region;
        const bool wasDragging = state.dragging != 0;
        frameEditMouse(state, event, x, y, region, f.width, f.height, fx);
        FUZZ_CHECK(state.hitState >= 0 && state.hitState <= 9, "hit state %d", state.hitState);
        checkEditable(region, f, "after an event");
        if (event != MouseEvent::Move || !wasDragging) {
            FUZZ_CHECK(sameRegion(region, before), "region changed from %s to %s without a drag",
                       text(before).c_str(), text(region).c_str());
        }
        if (event == MouseEvent::LeftDown) FUZZ_CHECK(fx.captured, "press without mouse capture");
        if (event == MouseEvent::LeftUp) {
            FUZZ_CHECK(!fx.captured && state.dragging == 0 && state.hitState == 0, "release left a drag going");
        }
    }

    measure(frame, region, "edited");
    return 0;
}
