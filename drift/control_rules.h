// The individuals and moving-range (I-MR) control chart of a series of mean
// hues: the constants, the limits and the run rules, point by point in a few
// numbers of state. Shared by the drift watch (on the line) and the quality
// report of quorlin-probe (afterwards, over the records).
#pragma once

#include <cstdint>

// d2 for subgroups of two: within sigma = average moving range / d2.
constexpr double kD2 = 1.128;
// Individuals chart limits: centre ± 3 / d2 · MR̄; moving-range chart: D4 · MR̄.
constexpr double kIndividualsFactor = 2.66;
constexpr double kMovingRangeFactor = 3.267;

// The average of |x(i) - x(i-1)| over consecutive values of one series.
struct MovingRange {
    std::uint64_t pairs = 0;
    double sum = 0;
    void add(double range) {
        ++pairs;
        sum += range;
    }
    double average() const { return pairs == 0 ? 0.0 : sum / double(pairs); }
    double withinSigma() const { return average() / kD2; }
};

struct ControlLimits {
    bool valid = false;  // false without a moving range
    double centre = 0;
    double movingRange = 0;  // MR̄
    double lower = 0;        // the 3 sigma lines
    double upper = 0;
    double rangeUpper = 0;   // 3.267 MR̄
    double sigma = 0;        // within sigma
    double lowerWarning = 0; // the 2 sigma lines
    double upperWarning = 0;
    // Differences from the centre line, and steps, no larger than this count
    // as none: they end a run on one side or a trend (0: only equal values).
    double deadBand = 0;
};

// The chart's usual limits from MR̄: centre ± 2.66 MR̄.
ControlLimits controlLimits(double centre, double averageMovingRange);
// Limits from a given sigma: centre ± 3 sigma exactly (a floored sigma has
// no MR̄ of its own; MR̄ is taken as d2 · sigma).
ControlLimits sigmaLimits(double centre, double sigma, double deadBand);

// Rule breaks, as bits of one point.
enum RuleBreak : unsigned {
    kBeyondLimits = 1,     // beyond 3σ from the centre line
    kNineOnOneSide = 2,    // the 9th (and further) in a row on one side of it
    kSixTrending = 4,      // the 6th (and further) in a row rising, or falling
    kRangeAboveLimit = 8,  // moving range above its upper limit
    kTwoOfThree = 16,      // beyond 2σ, as was one of the two before, on the same side
};

// One series of consecutive values: the state the rules need, nothing more.
// A fresh state starts every run anew.
struct RuleState {
    bool any = false;
    double last = 0;
    int side = 0;   // +n: n in a row above the centre line, -n below
    int trend = 0;  // +n: n rises in a row, -n falls
    int outer[2] = {0, 0};  // the two values before: +1 beyond +2σ, -1 beyond -2σ, else 0
};

// Every rule x breaks, x the next value of the series; range is set to its
// moving range (NaN for the first value). Nothing breaks without valid limits.
unsigned ruleBreaks(RuleState& state, double x, const ControlLimits& limits, double& range);

// How often a rule breaks by chance alone, per point, for independent normal
// values and known limits: beyond 3σ 0.0027; nine on one side 2 × 0.5^9 =
// 0.0039; six rising or falling 2 / 6! = 0.0028; a moving range above 3.267
// MR̄, i.e. |x1 - x2| > 3.685σ with x1 - x2 of spread √2 σ, 0.0092; beyond
// 2σ with one of the two before, p = P(z > 2) = 0.02275 a side:
// 2 p (1 - (1 - p)^2) = 0.0020 (the point that makes two of three; counting
// every point whose last three hold two it is 2 (3p²(1 - p) + p³) = 0.0031).
double ruleChance(RuleBreak rule);
// The chances of the rules among bits, summed: at least the chance that one
// of them breaks at a point.
double rulesChance(unsigned rules);

// Whether count points out of checked exceed what chance gives at rate p:
// more than E + 3√E, E = checked × p.
double expectedByChance(std::uint64_t checked, double p);
bool aboveChance(std::uint64_t count, std::uint64_t checked, double p);
