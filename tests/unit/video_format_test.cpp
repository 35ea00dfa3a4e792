// The video-format check: which formats are refused, with which box, which
// buttons change, and when the system becomes ready.
#include <gtest/gtest.h>

#include <vector>

#include "capture/video_format.h"

namespace {

// Buttons, boxes and the model load all write to one log in call order, so a test that compares
// the whole log also catches a swapped, missing or extra call. The loads counter separately proves
// that the model was never asked for.
struct UiRecorder : CaptureUi {
    ModelRecord model;
    int loads = 0;
    std::vector<std::string> log;
    void enableButton(int id, bool enabled) override {
        log.push_back((enabled ? "enable " : "disable ") + std::to_string(id));
    }
    void showError(const std::string& text) override { log.push_back("box " + text); }
    ModelRecord loadModel() override {
        ++loads;
        log.push_back("load");
        return model;
    }
};

// The default region ends at 70 in both directions, so it fits the 320 x 240 frames used here and
// a test that varies only the stored size cannot fail because of its region.
ModelRecord storedModel(int w, int h, InspectionRegion region = {10, 10, 60, 60}) {
    ModelRecord m;
    m.storedCaptureWidth = w;
    m.storedCaptureHeight = h;
    m.region = region;
    return m;
}

// The image size is that of rows without padding: 320 x 240 gives 230400 bytes. Formats whose
// size, depth or sign must disagree are spelled out by hand instead.
VideoFormatInfo rgb24(int w, int h) { return VideoFormatInfo{w, h, 24, std::uint32_t(w * h * 3)}; }

using Log = std::vector<std::string>;
const std::string box = "box ";

}  // namespace

TEST(VideoFormat, ReadyWhenFormatAndModelFit) {
    CaptureState state;
    UiRecorder ui;
    ui.model = storedModel(320, 240);
    EXPECT_EQ(checkVideoFormat(state, rgb24(320, 240), ui), 1);
    // The three buttons are enabled before the model is loaded, and nothing follows the load: a
    // later box or "disable" entry would break the equality.
    EXPECT_EQ(ui.log, (Log{"enable 0", "enable 10", "enable 4", "load"}));
    EXPECT_EQ(state.inspectionReady, 1);
    EXPECT_EQ(state.captureWidth, 320);
    EXPECT_EQ(state.captureHeight, 240);
}

TEST(VideoFormat, RefusedFormatsShowTheirBoxAndLeaveTheModelAlone) {
    struct Case {
        const char* name;
        VideoFormatInfo format;
        const char* text;
    };
    // The frame limit is probed one pixel past each side of 640 x 480. Several sizes agree with
    // width * height * 3 on purpose, so that sum alone must not decide: -320 * -240 * 3 is 230400
    // again, and 0 x 0 gives 0. In the padded case 322 * 3 = 966 bytes are rounded up to 968 a
    // row.
    const Case cases[] = {
        {"800x600", rgb24(800, 600), frameTooLargeText},
        {"641 wide", rgb24(641, 480), frameTooLargeText},
        {"481 high", rgb24(640, 481), frameTooLargeText},
        {"16-bit", VideoFormatInfo{320, 240, 16, 320 * 240 * 2}, notRgb24Text},
        {"32-bit with a matching size", VideoFormatInfo{320, 240, 32, 320 * 240 * 3}, notRgb24Text},
        {"padded rows", VideoFormatInfo{322, 240, 24, 968 * 240}, notRgb24Text},
        {"top-down", VideoFormatInfo{320, -240, 24, 320 * 240 * 3}, notRgb24Text},
        {"both negative", VideoFormatInfo{-320, -240, 24, 320 * 240 * 3}, notRgb24Text},
        {"zero size", VideoFormatInfo{0, 0, 24, 0}, notRgb24Text},
    };
    for (const Case& c : cases) {
        CaptureState state;
        // A marker value: if a refused format replaced the stored model, the 77 would be lost.
        state.model.modelHue = 77;
        UiRecorder ui;
        ui.model = storedModel(320, 240);
        EXPECT_EQ(checkVideoFormat(state, c.format, ui), 0) << c.name;
        // The box comes before the buttons change. Button 4 is not touched and there is no "load"
        // entry.
        EXPECT_EQ(ui.log, (Log{box + c.text, "disable 0", "disable 10"})) << c.name;
        EXPECT_EQ(ui.loads, 0) << c.name;
        EXPECT_EQ(state.model.modelHue, 77) << c.name;
        EXPECT_EQ(state.inspectionReady, 0) << c.name;
    }
}

TEST(VideoFormat, ModelProblemsDisableOnlyTheStartButton) {
    struct Case {
        const char* name;
        ModelRecord model;
        const char* text;
    };
    // Each region case breaks one bound: 300 + 21 = 321 is one pixel past 320, -1 starts left of
    // the frame, and a width of 0 covers nothing. In the huge case 10 + 2147483647 does not fit 32
    // bits, so a wrapped sum would look like a region inside the frame.
    const Case cases[] = {
        {"no model", storedModel(0, 0), noModelText},
        {"width only", storedModel(320, 0), noModelText},
        {"negative", storedModel(-320, 240), noModelText},
        {"other size", storedModel(640, 480), modelSizeMismatchText},
        {"region past the right edge", storedModel(320, 240, {300, 10, 21, 20}), regionOutsideFrameText},
        {"region at negative left", storedModel(320, 240, {-1, 10, 20, 20}), regionOutsideFrameText},
        {"empty region", storedModel(320, 240, {10, 10, 0, 20}), regionOutsideFrameText},
        {"huge region", storedModel(320, 240, {10, 10, 2147483647, 2147483647}), regionOutsideFrameText},
    };
    for (const Case& c : cases) {
        CaptureState state;
        UiRecorder ui;
        ui.model = c.model;
        EXPECT_EQ(checkVideoFormat(state, rgb24(320, 240), ui), 0) << c.name;
        // The format itself is good, so the buttons are enabled first and only button 0 is taken
        // back after the box. Buttons 10 and 4 stay enabled.
        EXPECT_EQ(ui.log, (Log{"enable 0", "enable 10", "enable 4", "load", box + c.text, "disable 0"})) << c.name;
        EXPECT_EQ(state.model.storedCaptureWidth, c.model.storedCaptureWidth) << "the model is loaded all the same";
    }
}

TEST(VideoFormat, RegionTouchingTheFrameEdgesIsAccepted) {
    CaptureState state;
    UiRecorder ui;
    // 150 + 10 = 160 and 110 + 10 = 120: a region may end exactly on the frame's edge, since its
    // right and bottom ends are exclusive.
    ui.model = storedModel(160, 120, {150, 110, 10, 10});
    EXPECT_EQ(checkVideoFormat(state, rgb24(160, 120), ui), 1);
}

TEST(VideoFormat, DisplaySize) {
    struct Case {
        int w, h, dw, dh;
    };
    // Where either side is below 320 or 240, both sides become 320 x 240, even if the other is
    // larger: 640 x 200 and 319 x 480 do not keep their long side.
    const Case cases[] = {{320, 240, 320, 240}, {160, 120, 320, 240}, {640, 200, 320, 240},
                          {400, 200, 320, 240}, {640, 480, 640, 480}, {319, 480, 320, 240}};
    for (const Case& c : cases) {
        const DisplaySize d = displaySizeFor(c.w, c.h);
        EXPECT_EQ(d.width, c.dw) << c.w << "x" << c.h;
        EXPECT_EQ(d.height, c.dh) << c.w << "x" << c.h;
    }
}
