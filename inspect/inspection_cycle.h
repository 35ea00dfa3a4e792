// The inspection cycle: what a delivered frame and an armed trigger do, and
// in which order. The effects go through InspectionEffects, which the Win32
// layer implements for the real window and tests implement as a recorder.
#pragma once

#include <cstdint>
#include <string>

#include "capture/model_record.h"
#include "inspect/hue.h"
#include "inspect/trigger_source.h"
#include "io/changeover.h"
#include "io/io_signal.h"

// Background of the result label.
enum ResultShade : int { ShadeGrey = 0, ShadeWhite = 1, ShadeRed = 2, ShadeGreen = 3 };

struct CycleState {
    const std::uint8_t* currentFrame = nullptr;  // latest complete frame; null before the first
    int inspectionArmed = 0;
    std::int32_t inspectionCount = 0;
    int resultShade = ShadeGrey;
    int callbackDepth = 0;  // >0 while a frame callback or an arming pump runs (frames then only refresh)
    // The first trigger since the last verdict: what the next verdict answers.
    bool triggerPending = false;
    TriggerSource pendingSource = TriggerSource::StartButton;
    std::int64_t pendingSinceUs = 0;
    ChangeoverState changeover;
};

// What one verdict showed, for whoever keeps records of them.
struct VerdictFacts {
    std::int32_t count = 0;
    TriggerSource trigger = TriggerSource::StartButton;
    std::int64_t triggerToVerdictUs = 0;
    float mean = 0;
    // The same pass's figures of the region (the mean is meanOfTally of their tally).
    RegionFigures figures;
    Verdict verdict = Verdict::Ok;
    std::string percentText;
    std::int32_t modelHue = 0;
    std::int32_t tolerance = 0;
    JudgementBand band{0, 0};
    InspectionRegion region{0, 0, 0, 0};
    std::int32_t frameWidth = 0;
    std::int32_t frameHeight = 0;
    // The product type whose model judged it (0 and empty: none).
    int typeNumber = 0;
    std::string typeName;
    // The drift watch's text for the record; the watch fills it in before
    // the records see the facts (empty with the watch off).
    std::string driftText;
};

extern CycleState cycleState;

struct InspectionEffects {
    virtual ~InspectionEffects() = default;
    virtual void focusStartButton() = 0;
    virtual void drawOutline(const InspectionRegion& region) = 0;
    virtual void showResultShade(int shade) = 0;  // repaint the result label with the shade's brush
    virtual void setResultText(const std::string& text) = 0;
    virtual void setPercentText(const std::string& text) = 0;
    virtual void setCountText(const std::string& text) = 0;
    virtual void beep() = 0;
    // Lets pending messages run. Returns how many inspection triggers (start
    // button, inspect shortcut) were dispatched meanwhile: the cycle acts on
    // them at that point, as a handler running inside the pump would, and the
    // main loop never sees them.
    virtual int pumpMessages() = 0;
    // The source of the first trigger the last pump dispatched.
    virtual TriggerSource pumpedTriggerSource() { return TriggerSource::StartButton; }
    virtual void sleepMs(int milliseconds) = 0;
    // Port 0 of unit `unit`; true when the unit answered.
    virtual bool readInput(std::int32_t unit, std::uint8_t& value) = 0;
    virtual void writeOutput(std::int32_t unit, std::uint8_t value) = 0;
    // A monotonic clock for the trigger-to-verdict time.
    virtual std::int64_t clockMicros() { return 0; }
    // Called once per verdict, after the labels show it and before the pumps
    // that follow; frame is the one that was measured. Must not block.
    virtual void verdictShown(const VerdictFacts&, const FrameBuffer&) {}
    // Product changeover from the PLC: makes the type active with the
    // start-up check, so that the next frame's inputs carry its model; false
    // when it is unknown or does not fit.
    virtual bool switchType(int) { return false; }
    // The type the PLC asks for and cannot have, or 0 once that is over.
    virtual void changeoverRefused(int) {}
};

// What the cycle needs from capture and I/O, taken when the frame arrives.
struct CycleInputs {
    bool ready = false;
    std::int32_t frameWidth = 0;
    std::int32_t frameHeight = 0;
    ModelRecord model;
    IoSettings io;
    bool changeover = false;  // the PLC chooses the product type (and I/O is active)
    int activeType = 0;
    std::string activeTypeName;  // UTF-8; empty with no active type
    // Status bits every code written to port 1 carries besides the
    // changeover's (bit 3: a drift warning is latched); 0 otherwise.
    std::uint8_t warningBits = 0;
};

// One frame as the driver hands it over.
struct DeliveredFrame {
    bool windowPresent = false;
    const std::uint8_t* pixels = nullptr;
    std::uint64_t bytesUsed = 0;    // bytes this frame holds
    std::uint64_t bufferLength = 0; // size of the buffer; used when bytesUsed is 0
};

// True when the frame holds at least width * height * 3 bytes of pixels.
bool frameIsComplete(const DeliveredFrame& frame, std::int32_t width, std::int32_t height);

void setResultShade(CycleState& state, int shade, InspectionEffects& fx);

void armInspection(CycleState& state, const InspectionRegion& region, InspectionEffects& fx,
                   TriggerSource source = TriggerSource::StartButton);

// The frame callback. Always returns 0.
int onCaptureFrame(CycleState& state, const CycleInputs& in, const DeliveredFrame& frame,
                   InspectionEffects& fx);

// Text of the percentage label: the percentage and "%", or "---%" when it has no value.
std::string percentLabelText(float mean, std::int32_t modelHue);

std::string countLabelText(std::int32_t count);
