// The order of effects here is what operators and the I/O unit's peer see:
// busy code before measuring, verdict code before the label, pumps and the
// disarm after the count, outline and pause on every ready frame.
#include "inspect/inspection_cycle.h"

#include <limits>

#include "app/settings.h"

CycleState cycleState;

bool frameIsComplete(const DeliveredFrame& frame, std::int32_t width, std::int32_t height) {
    if (frame.pixels == nullptr || width <= 0 || height <= 0) return false;
    const std::uint64_t needed = std::uint64_t(width) * std::uint64_t(height) * 3;
    const std::uint64_t held = frame.bytesUsed != 0 ? frame.bytesUsed : frame.bufferLength;
    return held >= needed && frame.bufferLength >= needed;
}

void setResultShade(CycleState& state, int shade, InspectionEffects& fx) {
    state.resultShade = shade;
    fx.showResultShade(shade);
}

namespace {

struct DepthGuard {
    int& depth;
    explicit DepthGuard(int& d) : depth(d) { ++depth; }
    ~DepthGuard() { --depth; }
};

// A trigger dispatched during a pump arms right there, so where the pump
// stands in the cycle decides its fate: after a verdict the disarm that
// follows overrides it; at the end of a frame it arms the next one. Acting
// on it later from the main loop would inspect a second frame for it.
void pumpAndArm(CycleState& state, const InspectionRegion& region, InspectionEffects& fx) {
    const int triggers = fx.pumpMessages();
    if (triggers <= 0) return;
    const TriggerSource source = fx.pumpedTriggerSource();
    for (int i = 0; i < triggers; ++i) armInspection(state, region, fx, source);
}

}  // namespace

void armInspection(CycleState& state, const InspectionRegion& region, InspectionEffects& fx, TriggerSource source) {
    if (!state.triggerPending) {
        state.triggerPending = true;
        state.pendingSource = source;
        state.pendingSinceUs = fx.clockMicros();
    }
    fx.focusStartButton();
    fx.drawOutline(region);
    setResultShade(state, ShadeWhite, fx);
    fx.setResultText("");
    fx.setPercentText("");
    {
        // Frames the driver delivers during this pump only refresh the
        // frame, as in a callback's own pumps: run as whole cycles, each
        // with its 100 ms pause, they would hold the arming back for several
        // frames and the trigger would inspect a much later one.
        DepthGuard guard(state.callbackDepth);
        pumpAndArm(state, region, fx);
    }
    state.inspectionArmed = 1;
}

std::string percentLabelText(float mean, std::int32_t modelHue) {
    std::int32_t percent = 0;
    if (!hueRatioPercent(mean, modelHue, percent)) return "---%";
    return decimalText(percent) + "%";
}

std::string countLabelText(std::int32_t count) { return "No. " + decimalText(count); }

int onCaptureFrame(CycleState& state, const CycleInputs& in, const DeliveredFrame& frame,
                   InspectionEffects& fx) {
    // A frame shorter than the format is never kept: the model window and the
    // measurement would read past the driver's data.
    const bool complete = frameIsComplete(frame, in.frameWidth, in.frameHeight);
    state.currentFrame = complete ? frame.pixels : nullptr;

    // A frame delivered from inside our own pumps only refreshes the frame;
    // the callback already running owns the inspection.
    if (state.callbackDepth > 0) return 0;
    if (!frame.windowPresent || !in.ready || !complete) return 0;
    const InspectionRegion region = in.model.region;
    if (!regionInsideFrame(region, in.frameWidth, in.frameHeight)) return 0;

    DepthGuard guard(state.callbackDepth);
    const bool io = ioActive(in.io);
    const std::int32_t unit = in.io.usbNo - 1;

    // With changeover, nothing is inspected while the PLC asks for another
    // type than the active one: a trigger waits, armed, for a frame captured
    // after the switch.
    const bool changeover = io && in.changeover;
    int active = in.activeType;
    bool hold = false;
    if (io) {
        std::uint8_t input = 0;
        const bool answered = fx.readInput(unit, input);
        if (answered && changeover) {
            const ChangeoverStep step = changeoverAfterRead(state.changeover, wantedTypeNumber(input), active);
            hold = step.hold;
            if (step.switchTo != 0) {
                const bool ok = fx.switchType(step.switchTo);
                changeoverSwitched(state.changeover, step.switchTo, ok);
                if (ok) active = step.switchTo;
            }
            const std::uint8_t bits = changeoverBits(state.changeover, active);
            if (bits != state.changeover.written) {
                fx.writeOutput(unit, ioOutputValue(IoSignal::Idle, in.io, std::uint8_t(bits | in.warningBits)));
                const bool wasRefused = state.changeover.written > 0 && (state.changeover.written & kTypeErrorBit) != 0;
                if ((bits & kTypeErrorBit) != 0) fx.changeoverRefused(state.changeover.failed);
                else if (wasRefused) fx.changeoverRefused(0);
                state.changeover.written = bits;
            }
        } else if (changeover) {
            hold = changeoverHolds(state.changeover, active);
        }
        if (answered && ioInputTriggers(input)) armInspection(state, region, fx, TriggerSource::IoInput);
    }
    const std::uint8_t changeoverStatus = changeover ? changeoverBits(state.changeover, active) : 0;
    const std::uint8_t bits = std::uint8_t(changeoverStatus | in.warningBits);

    if (state.inspectionArmed == 1 && !hold) {
        if (io) {
            fx.writeOutput(unit, ioOutputValue(IoSignal::Busy, in.io, bits));
            if (changeover) state.changeover.written = changeoverStatus;
            fx.sleepMs(50);
        }
        const FrameBuffer buffer{frame.pixels, in.frameWidth, in.frameHeight};
        // One pass gives the mean and the figures the drift watch reads.
        const RegionFigures figures = measureRegion(buffer, region);
        const float mean = meanOfTally(figures.tally);
        const Verdict verdict = judgeHue(mean, in.model.band);
        if (verdict == Verdict::Ok) {
            if (io) fx.writeOutput(unit, ioOutputValue(IoSignal::Ok, in.io, bits));
            setResultShade(state, ShadeGreen, fx);
            fx.setResultText("OK");
        } else {
            if (io) fx.writeOutput(unit, ioOutputValue(IoSignal::Ng, in.io, bits));
            setResultShade(state, ShadeRed, fx);
            fx.setResultText("NG");
        }
        if ((in.model.buzzerMode == 2 && verdict == Verdict::Ok) ||
            (in.model.buzzerMode == 3 && verdict == Verdict::Ng))
            fx.beep();
        // Never reset; held at the top rather than wrapping to a negative count.
        if (state.inspectionCount < std::numeric_limits<std::int32_t>::max()) ++state.inspectionCount;
        fx.setCountText(countLabelText(state.inspectionCount));
        const std::string percent = percentLabelText(mean, in.model.modelHue);
        fx.setPercentText(percent);
        VerdictFacts facts;
        facts.count = state.inspectionCount;
        facts.trigger = state.pendingSource;
        facts.triggerToVerdictUs = state.triggerPending ? fx.clockMicros() - state.pendingSinceUs : 0;
        facts.mean = mean;
        facts.figures = figures;
        facts.verdict = verdict;
        facts.percentText = percent;
        facts.modelHue = in.model.modelHue;
        facts.tolerance = in.model.tolerance;
        facts.band = in.model.band;
        facts.region = region;
        facts.frameWidth = in.frameWidth;
        facts.frameHeight = in.frameHeight;
        // The type of the model just used: a switch in this callback only
        // takes effect with the next frame's inputs.
        facts.typeNumber = in.activeType;
        facts.typeName = in.activeType != 0 ? in.activeTypeName : std::string();
        fx.verdictShown(facts, buffer);
        state.triggerPending = false;
        pumpAndArm(state, region, fx);
        // Triggers in that pump are overridden by the disarm: none is pending.
        state.inspectionArmed = 0;
        state.triggerPending = false;
    }

    fx.drawOutline(region);
    pumpAndArm(state, region, fx);
    fx.sleepMs(100);
    return 0;
}
