// Product changeover from the PLC: the number on input bits 1 to 7, its
// debouncing, the status bits, and the cycle that never judges a frame
// against a type the PLC did not ask for.
#include <gtest/gtest.h>

#include <vector>

#include "inspect/inspection_cycle.h"
#include "io/changeover.h"

namespace {

// The byte a PLC puts on port 0: bits it switches on read 0, bit 0 the trigger.
std::uint8_t plcInput(int number, bool trigger) {
    return std::uint8_t(~((number & 0x7F) << 1 | (trigger ? 1 : 0)));
}

struct Plant : InspectionEffects {
    std::vector<std::uint8_t> inputs;
    std::vector<std::uint8_t> written;
    std::vector<int> switches;
    std::vector<float> verdictHues;  // the model hue each verdict was judged against
    std::vector<std::pair<int, std::string>> verdictTypes;
    std::vector<int> unknown;        // type numbers that switchType refuses
    CycleInputs* in = nullptr;       // the next frame's inputs, as capture would give them
    int hueOfType(int n) { return 10 * n; }

    void focusStartButton() override {}
    void drawOutline(const InspectionRegion&) override {}
    void showResultShade(int) override {}
    void setResultText(const std::string&) override {}
    void setPercentText(const std::string&) override {}
    void setCountText(const std::string&) override {}
    void beep() override {}
    int pumpMessages() override { return 0; }
    void sleepMs(int) override {}
    bool readInput(std::int32_t, std::uint8_t& value) override {
        if (inputs.empty()) return false;
        value = inputs.front();
        inputs.erase(inputs.begin());
        return true;
    }
    void writeOutput(std::int32_t, std::uint8_t value) override { written.push_back(value); }
    void verdictShown(const VerdictFacts& f, const FrameBuffer&) override {
        verdictHues.push_back(float(f.modelHue));
        verdictTypes.push_back({f.typeNumber, f.typeName});
    }
    bool switchType(int n) override {
        switches.push_back(n);
        for (int u : unknown)
            if (u == n) return false;
        in->activeType = n;
        in->activeTypeName = "品種" + std::to_string(n);
        in->model.modelHue = hueOfType(n);
        in->model.band = makeJudgementBand(in->model.modelHue, 400);
        return true;
    }
};

struct Line {
    std::vector<std::uint8_t> pixels = std::vector<std::uint8_t>(20 * 10 * 3, 0);
    CycleState state;
    CycleInputs in;
    Plant fx;
    Line() {
        for (std::size_t i = 0; i < pixels.size(); i += 3) pixels[i + 2] = 255;
        in.ready = true;
        in.frameWidth = 20;
        in.frameHeight = 10;
        in.model.region = InspectionRegion{2, 3, 10, 5};
        in.model.storedCaptureWidth = 20;
        in.model.storedCaptureHeight = 10;
        in.model.buzzerMode = 1;
        in.io.usbUse = 1;
        in.io.usbNo = 1;
        in.changeover = true;
        in.activeType = 1;
        in.activeTypeName = "赤キャップ";
        in.model.modelHue = 10;
        in.model.band = makeJudgementBand(10, 400);
        fx.in = &in;
    }
    // One frame whose read gives `input`; a copy of the inputs is taken as the
    // capture side takes them when the frame arrives.
    void frame(std::uint8_t input) {
        fx.inputs = {input};
        const CycleInputs now = in;
        onCaptureFrame(state, now, DeliveredFrame{true, pixels.data(), pixels.size(), pixels.size()}, fx);
    }
};

}  // namespace

TEST(Changeover, TheNumberIsActiveLowOnBitsOneToSeven) {
    EXPECT_EQ(wantedTypeNumber(0xFF), 0);   // open inputs: no change
    EXPECT_EQ(wantedTypeNumber(0xFE), 0);   // the trigger alone
    EXPECT_EQ(wantedTypeNumber(plcInput(5, false)), 5);
    EXPECT_EQ(wantedTypeNumber(plcInput(5, true)), 5);
    EXPECT_EQ(wantedTypeNumber(plcInput(127, true)), 127);
    EXPECT_EQ(wantedTypeNumber(0x00), 127);
}

TEST(Changeover, ANumberCountsOnTwoReadsInARowAndAFailureIsNotRetried) {
    ChangeoverState s;
    EXPECT_EQ(changeoverAfterRead(s, 0, 1).switchTo, 0);
    ChangeoverStep step = changeoverAfterRead(s, 4, 1);
    EXPECT_TRUE(step.hold);
    EXPECT_EQ(step.switchTo, 0);  // seen once
    EXPECT_EQ(changeoverBits(s, 1), 0);
    step = changeoverAfterRead(s, 5, 1);  // a number still settling
    EXPECT_EQ(step.switchTo, 0);
    step = changeoverAfterRead(s, 5, 1);
    EXPECT_EQ(step.switchTo, 5);
    changeoverSwitched(s, 5, false);
    EXPECT_EQ(changeoverBits(s, 1), kTypeErrorBit);
    EXPECT_EQ(changeoverAfterRead(s, 5, 1).switchTo, 0);  // not tried on every frame
    EXPECT_TRUE(changeoverAfterRead(s, 5, 1).hold);
    // Another number clears the error; the one before can then be tried again.
    EXPECT_EQ(changeoverAfterRead(s, 0, 1).hold, false);
    EXPECT_EQ(changeoverBits(s, 1), kTypeReadyBit);
    changeoverAfterRead(s, 5, 1);
    EXPECT_EQ(changeoverAfterRead(s, 5, 1).switchTo, 5);
    changeoverSwitched(s, 5, true);
    EXPECT_EQ(changeoverBits(s, 5), kTypeReadyBit);
    EXPECT_FALSE(changeoverAfterRead(s, 5, 5).hold);
}

TEST(Changeover, StatusBitsRideOnEveryCodeAndInvertWithIt) {
    IoSettings io;
    EXPECT_EQ(ioOutputValue(IoSignal::Ok, io, kTypeReadyBit), 0x12);
    EXPECT_EQ(ioOutputValue(IoSignal::Ok, io), 0x02);
    io.usbXor = 1;
    EXPECT_EQ(ioOutputValue(IoSignal::Ng, io, kTypeReadyBit), std::uint8_t(~0x14));
    EXPECT_EQ(ioOutputValue(IoSignal::Idle, io, 0x07), 0xFF);  // bits 0-2 never come from the status
}

TEST(Changeover, NoVerdictIsJudgedAgainstATypeThePlcDidNotAskFor) {
    Line line;
    line.frame(plcInput(0, false));
    EXPECT_EQ(line.fx.written, (std::vector<std::uint8_t>{0x10}));  // ready with type 1
    // The PLC asks for type 3 and triggers at once: nothing is inspected on
    // the old type; the switch comes on the second read, and the trigger
    // waits for a frame captured after it.
    line.frame(plcInput(3, true));
    EXPECT_TRUE(line.fx.verdictHues.empty());
    EXPECT_EQ(line.fx.written.back(), 0x00);  // no longer ready: idle, no status
    line.frame(plcInput(3, true));
    EXPECT_EQ(line.fx.switches, (std::vector<int>{3}));
    EXPECT_TRUE(line.fx.verdictHues.empty());  // this frame was captured before the switch
    EXPECT_EQ(line.fx.written.back(), 0x10);
    line.frame(plcInput(3, false));
    ASSERT_EQ(line.fx.verdictHues.size(), 1u);
    EXPECT_EQ(line.fx.verdictHues[0], 30.0f);  // judged against type 3
    // Busy and OK carry the ready bit.
    const std::vector<std::uint8_t> tail(line.fx.written.end() - 2, line.fx.written.end());
    EXPECT_EQ(tail, (std::vector<std::uint8_t>{0x11, 0x12}));
}

TEST(Changeover, AnUnknownTypeHoldsTheLineWithTheErrorBitUntilAnotherNumber) {
    Line line;
    line.fx.unknown = {9};
    line.frame(plcInput(9, false));
    line.frame(plcInput(9, false));
    line.frame(plcInput(9, true));
    line.frame(plcInput(9, true));
    EXPECT_EQ(line.fx.switches, (std::vector<int>{9}));  // tried once
    EXPECT_TRUE(line.fx.verdictHues.empty());
    EXPECT_EQ(line.fx.written.back(), kTypeErrorBit);
    // Back to "no change": the armed trigger is inspected on the type in use.
    line.frame(plcInput(0, false));
    ASSERT_EQ(line.fx.verdictHues.size(), 1u);
    EXPECT_EQ(line.fx.verdictHues[0], 10.0f);
}

TEST(Changeover, WithoutTheFeatureEveryCodeIsAsBefore) {
    Line line;
    line.in.changeover = false;
    line.frame(plcInput(3, true));
    line.frame(plcInput(3, true));
    EXPECT_TRUE(line.fx.switches.empty());
    ASSERT_EQ(line.fx.verdictHues.size(), 2u);
    EXPECT_EQ(line.fx.written, (std::vector<std::uint8_t>{1, 2, 1, 2}));
}

TEST(Changeover, EachVerdictNamesTheTypeWhoseModelJudgedIt) {
    Line line;
    line.frame(plcInput(0, true));
    // The PLC asks for type 3 and triggers while it settles: the verdict
    // after the switch is type 3's, never type 1's.
    line.frame(plcInput(3, true));
    line.frame(plcInput(3, true));
    line.frame(plcInput(3, false));
    const std::vector<std::pair<int, std::string>> want = {{1, "赤キャップ"}, {3, "品種3"}};
    EXPECT_EQ(line.fx.verdictTypes, want);
    ASSERT_EQ(line.fx.verdictHues.size(), 2u);
    EXPECT_EQ(line.fx.verdictHues[1], 30.0f);
    // Without an active type a left-over name is not passed on.
    line.in.changeover = false;
    line.in.activeType = 0;
    line.frame(plcInput(0, true));
    ASSERT_EQ(line.fx.verdictTypes.size(), 3u);
    EXPECT_EQ(line.fx.verdictTypes[2], (std::pair<int, std::string>{0, ""}));
}
