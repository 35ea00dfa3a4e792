// The inspection cycle's order of effects, proven with a recorder in place of
// the window and the I/O unit.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <vector>

#include "inspect/inspection_cycle.h"

namespace {

// Stands in for the window and the I/O unit. Every effect except the two clock and source queries
// appends a line to one shared log, so a single vector comparison proves both which effects
// happened and their order. The text of these lines is what the expected logs spell out, so a
// change of wording here breaks those comparisons.
struct Recorder : InspectionEffects {
    std::vector<std::string> log;
    std::vector<std::uint8_t> inputs;  // answers for readInput, in turn; empty: no answer
    std::function<void()> onPump;      // runs inside pumpMessages (re-entry)
    std::vector<int> triggersAtPump;   // start-button clicks dispatched by the 1st, 2nd, ... pump
    int pumps = 0;

    void focusStartButton() override { log.push_back("focus"); }
    void drawOutline(const InspectionRegion& r) override {
        log.push_back("outline " + std::to_string(r.left) + "," + std::to_string(r.top) + " " +
                      std::to_string(r.width) + "x" + std::to_string(r.height));
    }
    void showResultShade(int shade) override { log.push_back("shade " + std::to_string(shade)); }
    void setResultText(const std::string& t) override { log.push_back("result '" + t + "'"); }
    void setPercentText(const std::string& t) override { log.push_back("percent '" + t + "'"); }
    void setCountText(const std::string& t) override { log.push_back("count '" + t + "'"); }
    void beep() override { log.push_back("beep"); }
    // Logs the pump first, then runs onPump, then reports the clicks. The index is taken after
    // onPump returns, so a pump nested inside onPump would use up the earlier entry of
    // triggersAtPump. Pumps past the end of the list report no clicks, and several clicks in one
    // pump still log a single "click".
    int pumpMessages() override {
        log.push_back("pump");
        if (onPump) onPump();
        const std::size_t at = std::size_t(pumps++);
        const int clicks = at < triggersAtPump.size() ? triggersAtPump[at] : 0;
        if (clicks > 0) log.push_back("click");
        return clicks;
    }
    void sleepMs(int ms) override { log.push_back("sleep " + std::to_string(ms)); }
    // The attempt is logged whether or not an answer is left. With no answers queued it returns
    // false and leaves value untouched, which plays a unit that does not respond.
    bool readInput(std::int32_t unit, std::uint8_t& value) override {
        log.push_back("read unit " + std::to_string(unit));
        if (inputs.empty()) return false;
        value = inputs.front();
        inputs.erase(inputs.begin());
        return true;
    }
    void writeOutput(std::int32_t unit, std::uint8_t value) override {
        log.push_back("write unit " + std::to_string(unit) + " " + std::to_string(value));
    }
    // Verdict facts; the clock advances 1 ms per reading.
    std::vector<VerdictFacts> verdicts;
    // Runs parallel to verdicts: entry i is the hue of the top-left pixel of the frame handed over
    // with verdict i.
    std::vector<float> measuredFirstPixelHue;
    // Source reported for clicks that a pump dispatched. Direct calls to armInspection name their
    // own source instead.
    TriggerSource pumpedSource = TriggerSource::Key;
    std::int64_t clock = 0;
    TriggerSource pumpedTriggerSource() override { return pumpedSource; }
    // Time moves only when it is read, so expected durations are exact: a reading at arming gives
    // 1000, the next one at the verdict gives 2000, and the difference is 1000 microseconds. An
    // additional reading anywhere in the cycle would shift these figures.
    std::int64_t clockMicros() override { return clock += 1000; }
    // Takes the pixel hue during the call, from the frame passed along with the facts. Pixels are
    // stored blue, green, red, so index 2 goes in first as red.
    void verdictShown(const VerdictFacts& facts, const FrameBuffer& frame) override {
        log.push_back("verdict shown");
        verdicts.push_back(facts);
        measuredFirstPixelHue.push_back(float(pixelHue(frame.pixels[2], frame.pixels[1], frame.pixels[0])));
    }
};

// A 20 x 10 frame of one colour.
struct SolidFrame {
    std::vector<std::uint8_t> bytes;
    // 20 x 10 pixels of 3 bytes make 600 bytes, with no padding between rows. The size cases
    // further down count from this 600.
    SolidFrame(int r, int g, int b) : bytes(20 * 10 * 3) {
        for (std::size_t i = 0; i < bytes.size(); i += 3) {
            bytes[i] = std::uint8_t(b);
            bytes[i + 1] = std::uint8_t(g);
            bytes[i + 2] = std::uint8_t(r);
        }
    }
    // Hands out a pointer into bytes, not a copy, so the SolidFrame must outlive each use of the
    // delivered frame. This also lets the tests recognise a frame by comparing state.currentFrame
    // with its address.
    DeliveredFrame delivered() const {
        return DeliveredFrame{true, bytes.data(), bytes.size(), bytes.size()};
    }
};

// A cycle that is ready to inspect, with the I/O unit left at its defaults, under which the
// expected logs show no reads or writes. The region covers x 2 to 11 and y 3 to 7, well inside the
// frame. The band is derived from hue and tolerance here, so a test that changes either one later
// must rebuild it.
CycleInputs readyInputs(int modelHue, int tolerance, int buzzer) {
    CycleInputs in;
    in.ready = true;
    in.frameWidth = 20;
    in.frameHeight = 10;
    in.model.region = InspectionRegion{2, 3, 10, 5};
    in.model.storedCaptureWidth = 20;
    in.model.storedCaptureHeight = 10;
    in.model.modelHue = modelHue;
    in.model.tolerance = tolerance;
    in.model.band = makeJudgementBand(modelHue, tolerance);
    in.model.buzzerMode = buzzer;
    return in;
}

// Unit number 2 in the settings appears as unit 1 in the log, because the effects receive a
// zero-based unit. With xorFlag 1 the written codes are inverted bit by bit.
IoSettings activeIo(std::uint8_t xorFlag) {
    IoSettings io;
    io.usbUse = 1;
    io.usbNo = 2;
    io.usbXor = xorFlag;
    return io;
}

using Log = std::vector<std::string>;

}  // namespace

TEST(InspectionCycle, ArmingFocusesDrawsWhitensClearsPumpsThenArms) {
    CycleState state;
    Recorder fx;
    // Samples the flag in the middle of the pump. It must still be 0 there: a frame that arrives
    // while the label is being cleared must not be taken as the one to inspect.
    fx.onPump = [&] { fx.log.push_back(state.inspectionArmed ? "armed during pump" : "not yet armed"); };
    armInspection(state, InspectionRegion{1, 2, 30, 40}, fx);
    EXPECT_EQ(fx.log, (Log{"focus", "outline 1,2 30x40", "shade 1", "result ''", "percent ''", "pump",
                           "not yet armed"}));
    EXPECT_EQ(state.inspectionArmed, 1);
    EXPECT_EQ(state.resultShade, ShadeWhite);
}

// A key or button arms from the main loop; the driver delivers frames in
// that arming's pump. Run as whole cycles (each with its pause) they would
// hold the arming back and the trigger would inspect a later frame: they
// only refresh the frame, and the next frame after the arming is inspected.
TEST(InspectionCycle, FramesDeliveredWhileArmingFromTheLoopOnlyRefreshTheFrame) {
    CycleState state;
    Recorder fx;
    SolidFrame red(255, 0, 0), blue(0, 0, 255);
    const CycleInputs in = readyInputs(113, 10, 1);
    int delivered = 0;
    // If a frame delivered here ran a whole cycle, that cycle would pump and enter this lambda
    // again. The limit of three ends such a recursion, so a regression shows up as a wrong log and
    // not as a stack overflow.
    fx.onPump = [&] {
        if (delivered++ < 3) onCaptureFrame(state, in, blue.delivered(), fx);
    };
    armInspection(state, in.model.region, fx, TriggerSource::Key);
    EXPECT_EQ(fx.log, (Log{"focus", "outline 2,3 10x5", "shade 1", "result ''", "percent ''", "pump"}));
    EXPECT_EQ(state.currentFrame, blue.bytes.data());
    EXPECT_EQ(state.inspectionArmed, 1);
    EXPECT_EQ(state.callbackDepth, 0);
    fx.onPump = nullptr;
    // The pumped frames were blue and this one is red. Red lies in the band 103 to 123 and blue,
    // at 353, does not, so the OK verdict proves that this later frame was the one judged.
    onCaptureFrame(state, in, red.delivered(), fx);
    ASSERT_EQ(fx.verdicts.size(), 1u);
    EXPECT_EQ(fx.verdicts[0].verdict, Verdict::Ok);
    EXPECT_EQ(fx.verdicts[0].trigger, TriggerSource::Key);
    EXPECT_EQ(state.inspectionArmed, 0);
}

TEST(InspectionCycle, OkInspectionWithoutIoInOrder) {
    CycleState state;
    // Setting the flag directly skips armInspection, so the log starts at the verdict without the
    // focus, outline and clearing lines.
    state.inspectionArmed = 1;
    SolidFrame red(255, 0, 0);  // hue 113
    Recorder fx;
    // Tolerance 0 makes the band just 113 to 113, and a mean of exactly 113 still passes, so both
    // limits belong to the band. Mode 2 beeps on OK, after the result text and before the count.
    onCaptureFrame(state, readyInputs(113, 0, 2), red.delivered(), fx);
    EXPECT_EQ(fx.log, (Log{"shade 3", "result 'OK'", "beep", "count 'No. 1'", "percent '100%'", "verdict shown", "pump",
                           "outline 2,3 10x5", "pump", "sleep 100"}));
    EXPECT_EQ(state.inspectionArmed, 0);
    EXPECT_EQ(state.inspectionCount, 1);
    EXPECT_EQ(state.currentFrame, red.bytes.data());
}

// The busy code goes out before the measurement and the verdict code before the label changes.
// Inverted, busy 1 becomes 255 - 1 = 254 and NG 4 becomes 255 - 4 = 251. The percentage is the
// mean against the model hue: 353 / 113 gives 312%.
TEST(InspectionCycle, NgInspectionWithInvertedIoWritesCodesAroundTheMeasurement) {
    CycleState state;
    state.inspectionArmed = 1;
    state.inspectionCount = 41;
    SolidFrame blue(0, 0, 255);  // hue 353
    Recorder fx;
    // Bit 0 set means no trigger. The input is read even though the cycle is already armed, hence
    // the read at the head of the log.
    fx.inputs = {0x01};  // no trigger
    CycleInputs in = readyInputs(113, 10, 3);
    in.io = activeIo(1);
    onCaptureFrame(state, in, blue.delivered(), fx);
    EXPECT_EQ(fx.log, (Log{"read unit 1", "write unit 1 254", "sleep 50", "write unit 1 251", "shade 2",
                           "result 'NG'", "beep", "count 'No. 42'", "percent '312%'", "verdict shown", "pump",
                           "outline 2,3 10x5", "pump", "sleep 100"}));
}

// Mode 2 beeps on OK only and mode 3 on NG only. Modes 0, 1 and 4 stay silent for the colours
// tried, so values outside the known modes count as silence.
TEST(InspectionCycle, BuzzerFollowsTheModeAndVerdict) {
    struct Case {
        int buzzer;
        int r, g, b;
        bool beeps;
    };
    const Case cases[] = {
        {1, 255, 0, 0, false}, {1, 0, 0, 255, false}, {2, 255, 0, 0, true},
        {2, 0, 0, 255, false}, {3, 255, 0, 0, false}, {3, 0, 0, 255, true},
        {0, 0, 0, 255, false}, {4, 255, 0, 0, false},
    };
    for (const Case& c : cases) {
        CycleState state;
        state.inspectionArmed = 1;
        SolidFrame frame(c.r, c.g, c.b);
        Recorder fx;
        onCaptureFrame(state, readyInputs(113, 0, c.buzzer), frame.delivered(), fx);
        const bool beeped = std::find(fx.log.begin(), fx.log.end(), "beep") != fx.log.end();
        EXPECT_EQ(beeped, c.beeps) << "mode " << c.buzzer << " colour " << c.r << "," << c.g << "," << c.b;
    }
}

// An unarmed frame still refreshes the outline, lets the window handle its messages and pauses.
// With the unit active, one input read comes before that, and a read that fails is treated like an
// input without a trigger.
TEST(InspectionCycle, ReadyUnarmedFrameGetsOutlinePumpPauseAndReadsTheInput) {
    SolidFrame red(255, 0, 0);
    {
        CycleState state;
        Recorder fx;
        onCaptureFrame(state, readyInputs(113, 0, 1), red.delivered(), fx);
        EXPECT_EQ(fx.log, (Log{"outline 2,3 10x5", "pump", "sleep 100"}));
    }
    {
        CycleState state;
        Recorder fx;  // the unit does not answer: no trigger
        CycleInputs in = readyInputs(113, 0, 1);
        in.io = activeIo(0);
        onCaptureFrame(state, in, red.delivered(), fx);
        EXPECT_EQ(fx.log, (Log{"read unit 1", "outline 2,3 10x5", "pump", "sleep 100"}));
    }
}

// The trigger arms and inspects within one callback, so the arming's outline and the one at the
// end of the frame both appear. Unlike frames pumped during an arming from the main loop, the
// frame that carried the trigger is the one judged.
TEST(InspectionCycle, InputTriggerInspectsTheSameFrameAndDrawsTheOutlineTwice) {
    // The trigger is bit 0 being low. 0x00 and 0xFE differ in all the other bits and must give the
    // same log, so those bits have no say in it.
    for (std::uint8_t input : {std::uint8_t(0x00), std::uint8_t(0xFE)}) {
        CycleState state;
        SolidFrame red(255, 0, 0);
        Recorder fx;
        fx.inputs = {input};
        CycleInputs in = readyInputs(113, 0, 1);
        in.io = activeIo(0);
        onCaptureFrame(state, in, red.delivered(), fx);
        EXPECT_EQ(fx.log, (Log{"read unit 1", "focus", "outline 2,3 10x5", "shade 1", "result ''", "percent ''",
                               "pump", "write unit 1 1", "sleep 50", "write unit 1 2", "shade 3", "result 'OK'",
                               "count 'No. 1'", "percent '100%'", "verdict shown", "pump", "outline 2,3 10x5", "pump",
                               "sleep 100"}))
            << int(input);
    }
}

// The frame pointer is stored before readiness and the window are looked at, so it is up to date
// even when nothing else runs. The armed flag must survive, or the trigger would be lost while the
// cycle is not ready.
TEST(InspectionCycle, NothingHappensWhenNotReadyOrWithoutWindow) {
    SolidFrame red(255, 0, 0);
    for (int variant = 0; variant < 2; ++variant) {
        CycleState state;
        state.inspectionArmed = 1;
        Recorder fx;
        CycleInputs in = readyInputs(113, 0, 2);
        DeliveredFrame f = red.delivered();
        if (variant == 0) in.ready = false;
        else f.windowPresent = false;
        onCaptureFrame(state, in, f, fx);
        EXPECT_TRUE(fx.log.empty());
        EXPECT_EQ(state.currentFrame, red.bytes.data()) << "the frame is remembered all the same";
        EXPECT_EQ(state.inspectionArmed, 1) << "an armed inspection waits";
    }
}

TEST(InspectionCycle, ShortFrameIsNeitherKeptNorMeasured) {
    SolidFrame red(255, 0, 0);
    CycleState state;
    state.inspectionArmed = 1;
    // Starts from a non-null pointer, so the null expected below proves that a short frame clears
    // the earlier one and does not merely fail to replace it.
    state.currentFrame = red.bytes.data();
    Recorder fx;
    DeliveredFrame f = red.delivered();
    // 599 of the 600 bytes needed: one missing byte is enough to refuse the frame. The arming is
    // kept for the next complete one.
    f.bytesUsed = f.bufferLength = red.bytes.size() - 1;
    onCaptureFrame(state, readyInputs(113, 0, 1), f, fx);
    EXPECT_TRUE(fx.log.empty());
    EXPECT_EQ(state.currentFrame, nullptr);
    EXPECT_EQ(state.inspectionArmed, 1);
    EXPECT_EQ(state.inspectionCount, 0);
}

TEST(InspectionCycle, FrameCompletenessUsesBytesUsedAndBufferLength) {
    // The sizes claimed below reach 800 bytes while only this one exists, so the check has to
    // decide from the pointer and the figures without reading pixels.
    std::uint8_t dummy = 0;
    struct Case {
        std::uint64_t used, buffer;
        std::int32_t w, h;
        bool complete;
    };
    // A used count of 0 counts as not reported, and the buffer length alone decides: 0 of 600
    // passes, 0 of 599 fails. Otherwise both figures must reach width x height x 3. The -20 x -10
    // case has a positive product, so each dimension's sign must be checked, not just the computed
    // size.
    const Case cases[] = {
        {600, 600, 20, 10, true},   {599, 600, 20, 10, false}, {0, 600, 20, 10, true},
        {600, 599, 20, 10, false},  {0, 599, 20, 10, false},   {600, 600, 0, 10, false},
        {600, 600, -20, -10, false}, {700, 800, 20, 10, true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(frameIsComplete(DeliveredFrame{true, &dummy, c.used, c.buffer}, c.w, c.h), c.complete)
            << c.used << " " << c.buffer << " " << c.w << "x" << c.h;
    }
    EXPECT_FALSE(frameIsComplete(DeliveredFrame{true, nullptr, 600, 600}, 20, 10));
}

// Even the outline is left out for such a region. The inspection stays armed and the count does
// not move, so a corrected region could still be inspected by a later frame.
TEST(InspectionCycle, RegionOutsideTheFrameIsNeverMeasured) {
    SolidFrame red(255, 0, 0);
    CycleState state;
    state.inspectionArmed = 1;
    Recorder fx;
    CycleInputs in = readyInputs(113, 0, 1);
    in.model.region = InspectionRegion{15, 0, 10, 5};  // reaches x = 24 in a 20-wide frame
    onCaptureFrame(state, in, red.delivered(), fx);
    EXPECT_TRUE(fx.log.empty());
    EXPECT_EQ(state.inspectionArmed, 1);
}

TEST(InspectionCycle, NestedFrameDuringAPumpOnlyRefreshesTheFrame) {
    SolidFrame red(255, 0, 0);
    SolidFrame other(0, 255, 0);
    CycleState state;
    state.inspectionArmed = 1;
    Recorder fx;
    const CycleInputs in = readyInputs(113, 0, 1);
    int nested = 0;
    // Only the first pump delivers a nested frame, and that is the pump right after the verdict.
    // The log size is taken after "pump" was logged, so whatever is added between the two readings
    // comes from the nested call.
    fx.onPump = [&] {
        if (nested++ == 0) {
            std::size_t before = fx.log.size();
            onCaptureFrame(state, in, other.delivered(), fx);
            EXPECT_EQ(fx.log.size(), before) << "the nested frame must have no effects";
        }
    };
    onCaptureFrame(state, in, red.delivered(), fx);
    EXPECT_EQ(state.inspectionCount, 1);
    EXPECT_EQ(state.inspectionArmed, 0);
    // The nested frame replaced the pointer while the outer callback was still running, and the
    // outer one must not put its own frame back. The depth must return to 0, since a leftover
    // count would make later frames look nested and only refresh the pointer.
    EXPECT_EQ(state.currentFrame, other.bytes.data());
    EXPECT_EQ(state.callbackDepth, 0);
    // After the outer callback returns, the next frame is handled normally.
    Recorder next;
    onCaptureFrame(state, in, red.delivered(), next);
    EXPECT_EQ(next.log, (Log{"outline 2,3 10x5", "pump", "sleep 100"}));
}

// A click dispatched inside one of the callback's pumps is handled where it
// lands: after a verdict the disarm overrides it (label white and empty, no
// second inspection); at the end of a frame it arms the next frame; during
// the arming by the input it merges into that inspection. Each trigger gives
// at most one busy/verdict pair on the unit.
TEST(InspectionCycle, ClicksDispatchedDuringTheCallbackPumpsActWhereTheyLand) {
    // armedAfter is 0 or 1 and serves twice: as the flag expected after the frame, and as the
    // number of inspections the following frame adds to the count.
    struct Case {
        const char* name;
        bool inputTriggers;
        std::vector<int> triggersAtPump;
        int armedAfter;
        int inspectionsInFrame;
        int shadeAfter;
        std::string resultAfter;
    };
    // A click handled by a new arming brings that arming's own pump, which takes the next entry of
    // the list. In "after the verdict" entry 0 is the verdict's pump, entry 1 the arming's, and
    // the pump at the end of the frame is already past the list and reports none.
    const Case cases[] = {
        // pumps: [verdict, end]
        {"after the verdict", false, {1, 0}, 0, 1, ShadeWhite, "''"},
        {"two clicks after the verdict", false, {2, 0}, 0, 1, ShadeWhite, "''"},
        {"at the end of the frame", false, {0, 1}, 1, 1, ShadeWhite, "''"},
        {"no click", false, {0, 0}, 0, 1, ShadeGreen, "'OK'"},
        // pumps: [input arming, verdict, end]
        {"while the input arms", true, {1, 0, 0}, 0, 1, ShadeGreen, "'OK'"},
        {"after an input verdict", true, {0, 1, 0}, 0, 1, ShadeWhite, "''"},
    };
    SolidFrame red(255, 0, 0);
    for (const Case& c : cases) {
        CycleState state;
        state.inspectionArmed = c.inputTriggers ? 0 : 1;
        Recorder fx;
        CycleInputs in = readyInputs(113, 0, 1);
        if (c.inputTriggers) {
            in.io = activeIo(0);
            fx.inputs = {0xFE};
        }
        fx.triggersAtPump = c.triggersAtPump;
        onCaptureFrame(state, in, red.delivered(), fx);
        EXPECT_EQ(state.inspectionArmed, c.armedAfter) << c.name;
        EXPECT_EQ(state.inspectionCount, c.inspectionsInFrame) << c.name;
        EXPECT_EQ(state.resultShade, c.shadeAfter) << c.name;
        // Searches backwards for the last line that begins with "result ", which is what the label
        // shows when the callback returns. Earlier texts, such as the OK that a click wiped, do
        // not matter here.
        const auto lastResult = std::find_if(fx.log.rbegin(), fx.log.rend(), [](const std::string& e) {
            return e.rfind("result ", 0) == 0;
        });
        ASSERT_NE(lastResult, fx.log.rend()) << c.name;
        EXPECT_EQ(*lastResult, "result " + c.resultAfter) << c.name;
        if (c.inputTriggers) {
            // With xorFlag 0 the busy code is 1 and the OK code 2. A click that merged wrongly
            // would start a second inspection and write the pair again.
            const long busy = std::count(fx.log.begin(), fx.log.end(), "write unit 1 1");
            const long verdicts = std::count(fx.log.begin(), fx.log.end(), "write unit 1 2");
            EXPECT_EQ(busy, 1) << c.name;
            EXPECT_EQ(verdicts, 1) << c.name;
        }

        // The next frame inspects only when a click armed it.
        Recorder next;
        // Bit 0 is high, so the input cannot trigger this frame, and a rise in the count can only
        // come from the click.
        next.inputs = {0xFF};
        onCaptureFrame(state, in, red.delivered(), next);
        EXPECT_EQ(state.inspectionCount, c.inspectionsInFrame + c.armedAfter) << c.name;
    }
}

// The click runs a full arming, with its own focus, outline, clearing and pump, before the disarm
// takes effect. The label therefore ends white and empty although nothing is armed, while the
// count keeps its value.
TEST(InspectionCycle, ClickAfterTheVerdictLeavesTheLabelWhiteAndEmptyInOrder) {
    SolidFrame red(255, 0, 0);
    CycleState state;
    state.inspectionArmed = 1;
    Recorder fx;
    fx.triggersAtPump = {1, 0};
    onCaptureFrame(state, readyInputs(113, 0, 1), red.delivered(), fx);
    EXPECT_EQ(fx.log, (Log{"shade 3", "result 'OK'", "count 'No. 1'", "percent '100%'", "verdict shown", "pump", "click", "focus",
                           "outline 2,3 10x5", "shade 1", "result ''", "percent ''", "pump", "outline 2,3 10x5",
                           "pump", "sleep 100"}));
}

// The figure is mean x 100 / model hue: 29.5 against 30 is 98.33 and shows as 98%. A model hue of
// 0 or a mean that is not a number gives dashes. A negative model hue is still divided by, so 360
// against -1 gives -36000%.
TEST(InspectionCycle, PercentLabelText) {
    EXPECT_EQ(percentLabelText(30.0f, 30), "100%");
    EXPECT_EQ(percentLabelText(29.5f, 30), "98%");
    EXPECT_EQ(percentLabelText(30.0f, 0), "---%");
    EXPECT_EQ(percentLabelText(std::nanf(""), 30), "---%");
    EXPECT_EQ(percentLabelText(360.0f, -1), "-36000%");
}

TEST(InspectionCycle, CountStopsAtTheTopInsteadOfWrapping) {
    SolidFrame red(255, 0, 0);
    CycleState state;
    state.inspectionArmed = 1;
    // The largest 32-bit signed value; adding one would overflow, which is undefined for signed
    // integers. The inspection itself still runs and writes its count label.
    state.inspectionCount = 2147483647;
    Recorder fx;
    onCaptureFrame(state, readyInputs(113, 0, 1), red.delivered(), fx);
    EXPECT_EQ(state.inspectionCount, 2147483647);
    EXPECT_NE(std::find(fx.log.begin(), fx.log.end(), "count 'No. 2147483647'"), fx.log.end());
}

// The facts must match what the window showed and what was measured: the percentage is rebuilt
// from the reported mean, and the band 110 to 116 is 113 plus and minus 3. The mean is compared
// exactly, which holds only if the cycle computes it as regionMeanHue does.
TEST(InspectionCycle, EachVerdictIsReportedOnceWithWhatItShowed) {
    CycleState state;
    Recorder fx;
    SolidFrame blue(0, 0, 255);
    CycleInputs in = readyInputs(113, 3, 1);
    armInspection(state, in.model.region, fx, TriggerSource::Key);  // clock 1 ms
    onCaptureFrame(state, in, blue.delivered(), fx);                 // verdict at 2 ms
    ASSERT_EQ(fx.verdicts.size(), 1u);
    const VerdictFacts& f = fx.verdicts[0];
    EXPECT_EQ(f.count, 1);
    EXPECT_EQ(f.trigger, TriggerSource::Key);
    EXPECT_EQ(f.triggerToVerdictUs, 1000);
    EXPECT_EQ(f.verdict, Verdict::Ng);
    EXPECT_EQ(f.mean, regionMeanHue(FrameBuffer{blue.bytes.data(), 20, 10}, in.model.region));
    EXPECT_EQ(f.percentText, percentLabelText(f.mean, 113));
    EXPECT_EQ(f.band.low, 110);
    EXPECT_EQ(f.band.high, 116);
    EXPECT_EQ(f.tolerance, 3);
    EXPECT_EQ(f.region.width, 10);
    EXPECT_EQ(f.frameWidth, 20);
    EXPECT_EQ(fx.measuredFirstPixelHue[0], float(pixelHue(0, 0, 255)));
    // An unarmed frame reports nothing.
    onCaptureFrame(state, in, blue.delivered(), fx);
    EXPECT_EQ(fx.verdicts.size(), 1u);
}

// The drift watch reads the region's figures from the verdict: they come
// from the same pass as the mean that was judged.
TEST(InspectionCycle, TheVerdictCarriesTheRegionsFiguresOfTheSamePass) {
    CycleState state;
    state.inspectionArmed = 1;
    // Two colours in the region, so that every figure is off its trivial value.
    SolidFrame frame(200, 60, 40);
    // Six bytes are two pixels, so every second pixel becomes red 255, green 90, blue 10. Rows
    // hold an even 20 pixels, which turns this into vertical stripes, and the 10 x 5 region gets
    // 25 pixels of each colour. The spread is then above zero, and red at its upper limit gives a
    // clipped share.
    for (std::size_t i = 0; i < frame.bytes.size(); i += 6) {
        frame.bytes[i] = 10;
        frame.bytes[i + 1] = 90;
        frame.bytes[i + 2] = 255;
    }
    Recorder fx;
    const CycleInputs in = readyInputs(113, 10, 1);
    onCaptureFrame(state, in, frame.delivered(), fx);
    ASSERT_EQ(fx.verdicts.size(), 1u);
    const VerdictFacts& f = fx.verdicts[0];
    const FrameBuffer buffer{frame.bytes.data(), 20, 10};
    const RegionFigures want = measureRegion(buffer, in.model.region);
    EXPECT_EQ(f.figures.tally.count, 50);
    EXPECT_EQ(f.figures.tally.sum, want.tally.sum);
    EXPECT_EQ(f.figures.hueSpread, want.hueSpread);
    EXPECT_EQ(f.figures.brightness, want.brightness);
    EXPECT_EQ(f.figures.chroma, want.chroma);
    EXPECT_EQ(f.figures.clippedShare, want.clippedShare);
    EXPECT_GT(f.figures.hueSpread, 0);
    EXPECT_GT(f.figures.clippedShare, 0);
    // The judged mean is the plain one, bit for bit.
    const float mean = regionMeanHue(buffer, in.model.region);
    // Comparing bytes is stricter than comparing floats, which would accept 0.0 and -0.0 as equal.
    EXPECT_EQ(std::memcmp(&f.mean, &mean, sizeof mean), 0);
    EXPECT_TRUE(f.driftText.empty());
}

// Bit 3 (a latched drift warning) rides on every code the cycle writes, the
// changeover's idle code included, inverted with it; the changeover keeps
// comparing its own bits only.
TEST(InspectionCycle, WarningBitsRideOnEveryCodeTheCycleWrites) {
    struct Case {
        const char* name;
        std::uint8_t xorFlag;
        std::uint8_t warningBits;
        bool changeover;
        std::vector<std::uint8_t> codes;  // busy, verdict (and idle before them with changeover)
    };
    // The warning adds 8 to each code: busy 1 and OK 2 become 9 and 10, or 255 - 9 = 246 and 255 -
    // 10 = 245 inverted. The changeover's ready bit adds 0x10 more, so idle is 0x18, and inverted
    // 0xE7. Inversion must come last, or the added bits would go out the wrong way round.
    const Case cases[] = {
        {"plain", 0, 0, false, {1, 2}},
        {"warning", 0, kWarningBit, false, {9, 10}},
        {"warning, inverted", 1, kWarningBit, false, {246, 245}},
        {"warning with changeover", 0, kWarningBit, true, {0x18, 0x19, 0x1A}},
        {"warning with changeover, inverted", 1, kWarningBit, true, {0xE7, 0xE6, 0xE5}},
    };
    SolidFrame red(255, 0, 0);
    for (const Case& c : cases) {
        CycleState state;
        state.inspectionArmed = 1;
        Recorder fx;
        fx.inputs = {0xFF};  // no trigger, no type asked for
        CycleInputs in = readyInputs(113, 10, 1);
        in.io = activeIo(c.xorFlag);
        in.warningBits = c.warningBits;
        in.changeover = c.changeover;
        in.activeType = c.changeover ? 1 : 0;
        onCaptureFrame(state, in, red.delivered(), fx);
        std::vector<std::uint8_t> codes;
        // The prefix is 13 characters long, so the rest of the line is the decimal code. Filtering
        // this way leaves the order of the writes as the only thing compared.
        for (const std::string& line : fx.log)
            if (line.rfind("write unit 1 ", 0) == 0) codes.push_back(std::uint8_t(std::stoi(line.substr(13))));
        EXPECT_EQ(codes, c.codes) << c.name;
        if (c.changeover) {
            // The changeover remembers its own bit without the warning and before inversion, the
            // same in both cases. If the warning were stored with it, a warning coming or going
            // would look like a change of type state.
            EXPECT_EQ(state.changeover.written, kTypeReadyBit) << c.name;
        }
    }
}

// The source and start time belong to the first trigger after the previous verdict. Later ones
// must not replace them, and a trigger still waiting when the frame ends is kept in the state with
// its own source.
TEST(InspectionCycle, TheVerdictAnswersTheFirstTriggerSinceTheLastOne) {
    struct Case {
        const char* name;
        bool inputTriggers;
        TriggerSource armedBy;  // before the frame, unless the input triggers
        std::vector<int> triggersAtPump;
        TriggerSource expected;
        std::int64_t expectedUs;
        bool pendingAfter;
    };
    const Case cases[] = {
        // clock: arm 1 ms, verdict 2 ms
        {"start button", false, TriggerSource::StartButton, {0, 0}, TriggerSource::StartButton, 1000, false},
        {"key", false, TriggerSource::Key, {0, 0}, TriggerSource::Key, 1000, false},
        // a click while armed does not restart the clock
        {"second trigger while armed", false, TriggerSource::Key, {}, TriggerSource::Key, 1000, false},
        // clock: input arm 1 ms, verdict 2 ms
        {"input", true, TriggerSource::StartButton, {0, 0, 0}, TriggerSource::IoInput, 1000, false},
        // a key pumped while the input arms came second
        {"key during the input's arming", true, TriggerSource::StartButton, {1, 0, 0}, TriggerSource::IoInput, 1000,
         false},
        // a trigger at the end of the frame is pending for the next frame
        {"key at the end of the frame", false, TriggerSource::StartButton, {0, 1}, TriggerSource::StartButton, 1000,
         true},
        // a trigger right after the verdict is overridden by the disarm
        {"key after the verdict", false, TriggerSource::StartButton, {1, 0}, TriggerSource::StartButton, 1000, false},
    };
    SolidFrame red(255, 0, 0);
    for (const Case& c : cases) {
        CycleState state;
        Recorder fx;
        CycleInputs in = readyInputs(113, 0, 1);
        if (c.inputTriggers) {
            in.io = activeIo(0);
            fx.inputs = {0xFE};
        } else {
            armInspection(state, in.model.region, fx, c.armedBy);
            // The case is picked by its name, so renaming it in the table would silently drop the
            // second arming. The duration cannot tell a restart apart, since readings at 2 ms and
            // 3 ms would again give 1000; the expected source Key is what shows that the first
            // trigger was kept.
            if (std::string(c.name) == "second trigger while armed")
                armInspection(state, in.model.region, fx, TriggerSource::StartButton);
        }
        fx.pumps = 0;  // the table counts the frame's pumps only
        fx.triggersAtPump = c.triggersAtPump;
        onCaptureFrame(state, in, red.delivered(), fx);
        ASSERT_EQ(fx.verdicts.size(), 1u) << c.name;
        EXPECT_EQ(fx.verdicts[0].trigger, c.expected) << c.name;
        EXPECT_EQ(fx.verdicts[0].triggerToVerdictUs, c.expectedUs) << c.name;
        EXPECT_EQ(state.triggerPending, c.pendingAfter) << c.name;
        // The pending trigger came from a pump, so it carries the recorder's pumpedSource, Key,
        // and not the StartButton that armed the finished inspection.
        if (c.pendingAfter) {
            EXPECT_EQ(state.pendingSource, TriggerSource::Key) << c.name;
        }
    }
}
