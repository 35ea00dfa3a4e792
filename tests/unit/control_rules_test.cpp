// The control chart's rules shared by the drift watch and the report: the
// two sets of limits, two of three beyond 2σ, the dead band, and each rule's
// chance rate measured on independent normal values against its figure.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "drift/control_rules.h"

namespace {

TEST(ControlRules, LimitsFromMovingRangeAndFromSigma) {
    // MR̄ 1.128: sigma 1, limits ±2.66 × 1.128 (the chart's constant), 2σ lines ±2.
    const ControlLimits r = controlLimits(10.0, 1.128);
    ASSERT_TRUE(r.valid);
    EXPECT_NEAR(r.sigma, 1.0, 1e-15);
    EXPECT_NEAR(r.upper, 10.0 + 2.66 * 1.128, 1e-12);
    EXPECT_NEAR(r.upperWarning, 12.0, 1e-12);
    EXPECT_NEAR(r.lowerWarning, 8.0, 1e-12);
    EXPECT_EQ(r.deadBand, 0.0);
    // From a sigma: exactly ±3σ and ±2σ.
    const ControlLimits s = sigmaLimits(120.0, 0.5, 0.25);
    ASSERT_TRUE(s.valid);
    EXPECT_EQ(s.upper, 121.5);
    EXPECT_EQ(s.lower, 118.5);
    EXPECT_EQ(s.upperWarning, 121.0);
    EXPECT_EQ(s.lowerWarning, 119.0);
    EXPECT_EQ(s.deadBand, 0.25);
    EXPECT_NEAR(s.movingRange, 0.564, 1e-12);
    // No spread, or a sigma that is not a number: no limits.
    EXPECT_FALSE(sigmaLimits(120.0, 0.0, 0).valid);
    EXPECT_FALSE(sigmaLimits(120.0, std::nan(""), 0).valid);
    EXPECT_FALSE(sigmaLimits(std::nan(""), 1.0, 0).valid);
    EXPECT_EQ(sigmaLimits(120.0, 1.0, -1.0).deadBand, 0.0);
}

TEST(ControlRules, TwoOfThreeAndTheDeadBand) {
    // Centre 0, σ 1: 2σ lines at ±2, 3σ at ±3.
    const unsigned T = kTwoOfThree, N = kNineOnOneSide, S = kSixTrending, B = kBeyondLimits;
    struct Case {
        const char* name;
        double deadBand;
        std::vector<double> values;
        std::vector<unsigned> breaks;
    } cases[] = {
        {"two in a row above 2σ", 0, {2.5, 2.5}, {0, T}},
        {"two of three above", 0, {2.5, 0, 2.5}, {0, 0, T}},
        {"two of three below", 0, {-2.5, 0.5, -2.1}, {0, 0, T}},
        {"two of three on opposite sides", 0, {2.5, 0, -2.5}, {0, 0, 0}},
        {"two of four", 0, {2.5, 0, 0, 2.5}, {0, 0, 0, 0}},
        {"exactly at 2σ is not beyond", 0, {2.0, 2.0, 2.5}, {0, 0, 0}},
        {"three in a row: the 2nd and 3rd", 0, {2.2, 2.3, 2.4}, {0, T, T}},
        {"beyond 3σ counts as beyond 2σ", 0, {3.5, 2.5}, {B, T}},
        // Within the dead band a point is on the line and a step no step.
        {"nine above inside the dead band", 0.5,
         {0.5, 0.4, 0.5, 0.4, 0.5, 0.4, 0.5, 0.4, 0.5}, std::vector<unsigned>(9, 0)},
        {"nine above beyond it", 0.5,
         {0.6, 0.7, 0.6, 0.7, 0.6, 0.7, 0.6, 0.7, 0.6}, {0, 0, 0, 0, 0, 0, 0, 0, N}},
        {"six rising by the dead band", 0.25, {-1.0, -0.75, -0.5, -0.25, 0.0, 0.25}, std::vector<unsigned>(6, 0)},
        {"six rising by more", 0.25, {-1.0, -0.7, -0.4, -0.1, 0.2, 0.5}, {0, 0, 0, 0, 0, S}},
    };
    for (const Case& c : cases) {
        const ControlLimits limits = sigmaLimits(0.0, 1.0, c.deadBand);
        RuleState state;
        ASSERT_EQ(c.values.size(), c.breaks.size()) << c.name;
        for (std::size_t i = 0; i < c.values.size(); ++i) {
            double range = 0;
            EXPECT_EQ(ruleBreaks(state, c.values[i], limits, range) & ~unsigned(kRangeAboveLimit), c.breaks[i])
                << c.name << " point " << i + 1;
        }
    }
}

TEST(ControlRules, EachRuleBreaksByChanceAsItsFigureSays) {
    // Known limits, independent normal values, every point counted (no
    // restart): each rule's share of points against its chance, within four
    // standard errors of a binomial count.
    const ControlLimits limits = sigmaLimits(0.0, 1.0, 0);
    std::mt19937_64 rng(20261214);
    std::normal_distribution<double> normal(0.0, 1.0);
    constexpr int kPoints = 2000000;
    const RuleBreak rules[] = {kBeyondLimits, kNineOnOneSide, kSixTrending, kTwoOfThree, kRangeAboveLimit};
    std::uint64_t counts[5] = {};
    std::uint64_t any = 0;
    RuleState state;
    for (int i = 0; i < kPoints; ++i) {
        double range = 0;
        const unsigned b = ruleBreaks(state, normal(rng), limits, range);
        for (int r = 0; r < 5; ++r)
            if (b & rules[r]) ++counts[r];
        if (b & ~unsigned(kRangeAboveLimit)) ++any;
    }
    for (int r = 0; r < 5; ++r) {
        const double p = ruleChance(rules[r]);
        const double sd = std::sqrt(p * (1 - p) / kPoints);
        // The runs make neighbouring points' breaks go together: their counts
        // scatter more than a binomial's, by about the run's length.
        const double spread = rules[r] == kNineOnOneSide || rules[r] == kSixTrending ? 3.0 : 1.5;
        EXPECT_NEAR(double(counts[r]) / kPoints, p, 4 * spread * sd) << "rule " << rules[r];
    }
    // The figures themselves: 0.0027, 0.0039, 0.0028, 0.0020, and the watch's
    // four summed 0.0114; one of them breaking at a point a little less often.
    EXPECT_NEAR(ruleChance(kBeyondLimits), 0.0027, 0.00005);
    EXPECT_NEAR(ruleChance(kNineOnOneSide), 0.0039, 0.00005);
    EXPECT_NEAR(ruleChance(kSixTrending), 0.0028, 0.00005);
    EXPECT_NEAR(ruleChance(kTwoOfThree), 0.00205, 0.00005);
    const double watchRules = rulesChance(kBeyondLimits | kNineOnOneSide | kSixTrending | kTwoOfThree);
    EXPECT_NEAR(watchRules, 0.0114, 0.0001);
    EXPECT_LT(double(any) / kPoints, watchRules);
    EXPECT_GT(double(any) / kPoints, 0.9 * watchRules);
}

}  // namespace
