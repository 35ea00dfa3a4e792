// Drift watch: warns before false NGs creep in. At a model store it says
// whether the region's hue can be stable at all; on the line it watches the
// inspection means of the active model on an individuals and moving-range
// chart, and the region's light against the light it was taught under.
// Nothing here changes a verdict, a code or a timing: it only warns.
// Portable: the Win32 half (drift/drift_win32.cpp) shows the warnings, keeps
// the state in [DriftWatch] of the settings file and sets the output bit.
#pragma once

#include <cstdint>
#include <string>

#include "inspect/hue.h"

// --- At teaching ---------------------------------------------------------------

// Why a taught region's hue may not hold still, as bits.
enum TeachConcern : unsigned {
    kTeachTooGrey = 1,    // so little colour that noise swings the hue
    kTeachTooDark = 2,    // too little light for the camera's noise
    kTeachClipped = 4,    // channels stuck at 0 or 255: the hue hides changes
    kTeachTooSpread = 8,  // pixel hues spread wide for the tolerance: a mixed region
};

struct TeachAdvice {
    unsigned concerns = 0;
    std::int32_t suggestedTolerance = 0;  // from the region's own figures, 1 to 50
};

TeachAdvice adviseTeach(const RegionFigures& figures, std::int32_t tolerance);

// --- On the line ---------------------------------------------------------------

// Why the watch warns, as bits; kept (latched) until acknowledged.
enum DriftReason : unsigned {
    kDriftBeyondLimits = 1,  // a point beyond 3 sigma of the learned centre
    kDriftNineOnOneSide = 2, // nine in a row on one side of it
    kDriftSixTrending = 4,   // six in a row rising, or falling
    kDriftTwoOfThree = 8,    // two of three beyond 2 sigma on one side
    kDriftLight = 16,        // brightness or chroma moved from the taught light
};
constexpr unsigned kDriftTrendReasons =
    kDriftBeyondLimits | kDriftNineOnOneSide | kDriftSixTrending | kDriftTwoOfThree;

// The light the model was taught under (0 when not known, e.g. a model
// stored before the watch existed: the learned inspections stand in).
struct DriftBaseline {
    bool known = false;
    double brightness = 0;
    double chroma = 0;
};

// The watch of one model. Its fields are this module's; the Win32 half only
// keeps it (driftStateText / parseDriftState) and asks the functions below.
struct DriftWatchState {
    DriftBaseline baseline;
    std::int32_t learned = 0;        // inspections taken into the limits so far
    unsigned reasons = 0;            // latched since the last acknowledgement
    std::int32_t warnedAtCount = 0;  // the "No." of the inspection that raised them
    // Learning sums and the limits learned from them (placeholder core: a
    // 3-sigma check of the mean and of the light).
    double sum = 0, sumSquares = 0;
    double brightnessSum = 0, chromaSum = 0;
    double centre = 0, sigma = 0;
};

// Inspections learned after a model store before the watch judges.
extern const std::int32_t kDriftLearnCount;

// A new model (store, or another product type's model): learning starts
// again. The tolerance is the model's (the placeholder does not use it).
void driftStartLearning(DriftWatchState& state, const DriftBaseline& baseline, std::int32_t tolerance = 0);
bool driftLearning(const DriftWatchState& state);
// One judged inspection of the active model; returns the reasons it raised
// that were not latched before (0 when nothing new).
unsigned driftAddInspection(DriftWatchState& state, float mean, const RegionFigures& figures,
                            std::int32_t count);
// The operator has seen it: the latch clears and the rules start their runs anew.
void driftAcknowledge(DriftWatchState& state);

// The record column's text for the state after an inspection.
std::string driftRecordText(const DriftWatchState& state);

// Kept in the settings file as one value; a damaged value reads as false and
// the caller starts learning again.
std::string driftStateText(const DriftWatchState& state);
bool parseDriftState(const std::string& text, DriftWatchState& state);

// "［傾向注意］", "［照明注意］", both, or empty: the title mark.
std::string driftTitleMark(const DriftWatchState& state);
// For the 診断 window: what raised the warning and what to do, one line each (UTF-8).
std::string driftReasonText(const DriftWatchState& state);
// The teach-time concerns as the box shows them: why, and what to do (UTF-8).
std::string teachAdviceText(const TeachAdvice& advice);
