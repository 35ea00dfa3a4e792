// The I-MR chart's limits and run rules.
#include "drift/control_rules.h"

#include <cmath>
#include <cstdlib>
#include <limits>

namespace {

void setSigmaLines(ControlLimits& l) {
    l.lowerWarning = l.centre - 2 * l.sigma;
    l.upperWarning = l.centre + 2 * l.sigma;
}

// +1 above by more than the dead band, -1 below, 0 within it.
int sideOf(double x, double reference, double deadBand) {
    // Both comparisons are strict, so a difference equal to the dead band gives 0, as does a NaN.
    return x > reference + deadBand ? 1 : x < reference - deadBand ? -1 : 0;
}

// n in a row of the same sign grow, a 0 or a turn start again.
int runOf(int run, int sign) { return sign == 0 ? 0 : (run * sign > 0 ? run + sign : sign); }

}  // namespace

ControlLimits controlLimits(double centre, double averageMovingRange) {
    ControlLimits l;
    l.centre = centre;
    l.movingRange = averageMovingRange;
    // Written as a negation so that a NaN average is refused along with zero and negative ones;
    // the result then keeps its centre but stays invalid.
    if (!(averageMovingRange > 0)) return l;
    l.valid = true;
    // With centre 30 and an average range of 1 the limits are 27.34 and 32.66, sigma is about
    // 0.887 and the warning lines are about 28.23 and 31.77.
    l.lower = centre - kIndividualsFactor * averageMovingRange;
    l.upper = centre + kIndividualsFactor * averageMovingRange;
    l.rangeUpper = kMovingRangeFactor * averageMovingRange;
    l.sigma = averageMovingRange / kD2;
    setSigmaLines(l);
    return l;
}

ControlLimits sigmaLimits(double centre, double sigma, double deadBand) {
    ControlLimits l;
    l.centre = centre;
    if (!(sigma > 0) || !std::isfinite(sigma) || !std::isfinite(centre)) return l;
    l.valid = true;
    l.sigma = sigma;
    l.movingRange = kD2 * sigma;
    l.lower = centre - 3 * sigma;
    l.upper = centre + 3 * sigma;
    l.rangeUpper = kMovingRangeFactor * l.movingRange;
    l.deadBand = deadBand > 0 ? deadBand : 0;
    setSigmaLines(l);
    return l;
}

unsigned ruleBreaks(RuleState& s, double x, const ControlLimits& limits, double& range) {
    // The first value's NaN compares false with rangeUpper below, so it cannot break the range
    // rule.
    range = s.any ? std::fabs(x - s.last) : std::numeric_limits<double>::quiet_NaN();
    // A point on the centre line, or an unchanged value, ends a run.
    s.side = runOf(s.side, sideOf(x, limits.centre, limits.deadBand));
    // Must run before s.last is overwritten, or each step would be measured from x to itself.
    if (s.any) s.trend = runOf(s.trend, sideOf(x, s.last, limits.deadBand));
    s.any = true;
    s.last = x;
    const int outer = x > limits.upperWarning ? 1 : x < limits.lowerWarning ? -1 : 0;
    // Looks at the two earlier points, so it has to come before the shift that drops the older
    // one.
    const bool twoOfThree = outer != 0 && (s.outer[0] == outer || s.outer[1] == outer);
    s.outer[1] = s.outer[0];
    s.outer[0] = outer;
    // Returns only after the state has taken x in, so runs carry on through points that have no
    // valid limits.
    if (!limits.valid) return 0;
    unsigned breaks = 0;
    if (x > limits.upper || x < limits.lower) breaks |= kBeyondLimits;
    if (std::abs(s.side) >= 9) breaks |= kNineOnOneSide;
    if (std::abs(s.trend) >= 5) breaks |= kSixTrending;  // six points: five steps
    if (range > limits.rangeUpper) breaks |= kRangeAboveLimit;
    if (twoOfThree) breaks |= kTwoOfThree;
    return breaks;
}

double ruleChance(RuleBreak rule) {
    switch (rule) {
    case kBeyondLimits: return std::erfc(kIndividualsFactor * kD2 / std::sqrt(2.0));
    case kNineOnOneSide: return 2 * std::pow(0.5, 9);
    // Six distinct values have 720 equally likely orders, one rising throughout and one falling.
    case kSixTrending: return 2.0 / 720;
    // MR / σ = |z1 - z2|, z1 - z2 normal with spread √2.
    case kRangeAboveLimit: return std::erfc(kMovingRangeFactor * kD2 / 2);
    case kTwoOfThree: {
        const double p = std::erfc(2 / std::sqrt(2.0)) / 2;
        // The last factor is the chance that at least one of the two earlier points lies beyond
        // the same line; the 2 counts both sides.
        return 2 * p * (1 - (1 - p) * (1 - p));
    }
    }
    return 0;
}

double rulesChance(unsigned rules) {
    double sum = 0;
    // The bound relies on kTwoOfThree being the highest bit; a rule added above it would be left
    // out of the sum.
    for (unsigned bit = 1; bit <= kTwoOfThree; bit <<= 1)
        if (rules & bit) sum += ruleChance(RuleBreak(bit));
    return sum;
}

double expectedByChance(std::uint64_t checked, double p) { return double(checked) * p; }

bool aboveChance(std::uint64_t count, std::uint64_t checked, double p) {
    const double e = expectedByChance(checked, p);
    // For 1000 points at p = 0.0027, e is 2.7 and the threshold about 7.6, so 8 breaks exceed
    // chance and 7 do not.
    return double(count) > e + 3 * std::sqrt(e);
}
