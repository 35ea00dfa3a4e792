// The drift watch: the teach-time advice and its thresholds against the hue
// as measured; on the line the learning, each rule at its boundaries, the
// sigma floor, the light, latching and acknowledgement, the kept value; the
// false-alarm rate of a stable process (means, and frames with camera noise);
// and the lead of the first warning over the first NG when a part's colour
// drifts and its lamp fades.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "drift/drift_watch.h"
#include "inspect/hue.h"

namespace {

const float kNaN = std::numeric_limits<float>::quiet_NaN();
const unsigned B = kDriftBeyondLimits, N = kDriftNineOnOneSide, S = kDriftSixTrending, T = kDriftTwoOfThree,
               L = kDriftLight;
constexpr unsigned kWatchRules = kBeyondLimits | kNineOnOneSide | kSixTrending | kTwoOfThree;

RegionFigures figuresOf(double chroma, double brightness, double clipped, double spread) {
    RegionFigures f;
    f.tally = {12000.0f, 100};
    f.chroma = chroma;
    f.brightness = brightness;
    f.clippedShare = clipped;
    f.hueSpread = spread;
    return f;
}

RegionFigures light(double brightness, double chroma) { return figuresOf(chroma, brightness, 0, 2); }

// Code points of UTF-8 text.
std::size_t characters(const std::string& text) {
    std::size_t n = 0;
    for (unsigned char c : text) n += (c & 0xC0) != 0x80;
    return n;
}

std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (true) {
        const std::size_t end = text.find('\n', start);
        lines.push_back(text.substr(start, end - start));
        if (end == std::string::npos) return lines;
        start = end + 1;
    }
}

// --- At teaching ---------------------------------------------------------------

TEST(DriftTeach, ConcernsAtTheirThresholds) {
    struct Case {
        const char* name;
        RegionFigures figures;
        std::int32_t tolerance;
        unsigned concerns;
        std::int32_t suggested;
    } cases[] = {
        // A strong orange: nothing to say; never below 5.
        {"strong colour", figuresOf(166, 120, 0.02, 3), 10, 0, 5},
        // Grey at tolerance 10: a 2-level wander turns the hue by up to
        // 158.7 / chroma, which passes 5 below a chroma of 31.75.
        {"just grey enough", figuresOf(31.7, 120, 0, 3), 10, kTeachTooGrey, 11},
        {"just coloured enough", figuresOf(31.8, 120, 0, 3), 10, 0, 10},
        {"pale at a tight band", figuresOf(63.9, 120, 0, 3), 2, kTeachTooGrey, 5},
        {"strong at a tight band: the band's matter", figuresOf(64, 120, 0, 3), 2, 0, 5},
        {"pale at a wide band", figuresOf(10, 120, 0, 3), 40, 0, 32},
        // Dark: luma + chroma (the brightest channel at most) below 60.
        {"dark", figuresOf(30, 29.9, 0, 3), 50, kTeachTooDark, 11},
        {"just bright enough", figuresOf(30, 30, 0, 3), 50, 0, 11},
        // Pure blue is dim in luma but far from dark.
        {"saturated blue", figuresOf(255, 28, 0.05, 1), 10, 0, 5},
        {"clipped", figuresOf(166, 120, 0.1001, 3), 10, kTeachClipped, 5},
        {"a tenth clipped is still fine", figuresOf(166, 120, 0.10, 3), 10, 0, 5},
        // Spread: more than 2.5 times the tolerance.
        {"spread over two colours", figuresOf(166, 120, 0, 25.1), 10, kTeachTooSpread, 11},
        {"spread just within", figuresOf(166, 120, 0, 25), 10, 0, 10},
        {"tolerance 0 judged as 1", figuresOf(166, 120, 0, 2.6), 0, kTeachTooSpread, 5},
        // An empty region has no colour and no light at all.
        {"nothing", RegionFigures(), 10, kTeachTooGrey | kTeachTooDark, 50},
        {"everything", figuresOf(20, 30, 0.5, 80), 5, kTeachTooGrey | kTeachTooDark | kTeachClipped | kTeachTooSpread,
         32},
    };
    for (const Case& c : cases) {
        const TeachAdvice a = adviseTeach(c.figures, c.tolerance);
        EXPECT_EQ(a.concerns, c.concerns) << c.name;
        EXPECT_EQ(a.suggestedTolerance, c.suggested) << c.name;
        EXPECT_EQ(a.tolerance, c.tolerance) << c.name;
    }
}

TEST(DriftTeach, TheSuggestedToleranceAnswersTheConcernsItCanAnswer) {
    // Whenever the colour or the spread is a concern for the tolerance given,
    // the suggestion is larger, and at the suggestion the concern is gone
    // (unless the suggestion had to stop at 50).
    for (double chroma : {0.5, 3.0, 8.0, 15.0, 24.0, 31.0, 40.0, 63.0, 64.0, 100.0, 200.0})
        for (double spread : {0.0, 4.0, 12.0, 30.0, 70.0, 150.0})
            for (std::int32_t tolerance : {0, 1, 3, 5, 10, 20, 35, 50}) {
                const RegionFigures f = figuresOf(chroma, 100, 0, spread);
                const TeachAdvice a = adviseTeach(f, tolerance);
                ASSERT_GE(a.suggestedTolerance, 5);
                ASSERT_LE(a.suggestedTolerance, 50);
                if (a.suggestedTolerance == 50) continue;
                if (a.concerns & (kTeachTooGrey | kTeachTooSpread)) {
                    EXPECT_GT(a.suggestedTolerance, tolerance) << chroma << " " << spread << " " << tolerance;
                }
                EXPECT_EQ(adviseTeach(f, a.suggestedTolerance).concerns & (kTeachTooGrey | kTeachTooSpread), 0u)
                    << chroma << " " << spread << " " << tolerance;
            }
}

// A uniform frame of one colour, its figures as measured.
RegionFigures figuresOfColour(int red, int green, int blue) {
    std::vector<std::uint8_t> bytes(10 * 10 * 3);
    for (std::size_t i = 0; i < bytes.size(); i += 3) {
        bytes[i] = std::uint8_t(blue);
        bytes[i + 1] = std::uint8_t(green);
        bytes[i + 2] = std::uint8_t(red);
    }
    return measureRegion(FrameBuffer{bytes.data(), 10, 10}, InspectionRegion{0, 0, 10, 10});
}

TEST(DriftTeach, AWanderOfTwoLevelsKeepsWithinHalfTheSuggestion) {
    // The arithmetic behind the grey threshold and the suggestion, checked on
    // the hue as measured: for colours on a grid, two levels more or less in
    // any one channel move the pixel hue by no more than half the suggested
    // tolerance (plus the hue's own rounding of half a unit each way).
    int checked = 0;
    for (int r = 0; r < 256; r += 15)
        for (int g = 0; g < 256; g += 15)
            for (int b = 0; b < 256; b += 15) {
                const RegionFigures f = figuresOfColour(r, g, b);
                const TeachAdvice a = adviseTeach(f, 10);
                if (a.suggestedTolerance >= 50 || std::max({r, g, b}) - std::min({r, g, b}) < 4) continue;
                const int hue = pixelHue(r, g, b);
                if (hue < 30 || hue > 330) continue;  // the 0 / 360 seam is another matter
                for (int channel = 0; channel < 3; ++channel)
                    for (int step : {-2, 2}) {
                        int c[3] = {r, g, b};
                        c[channel] = std::clamp(c[channel] + step, 0, 255);
                        const int moved = std::abs(pixelHue(c[0], c[1], c[2]) - hue);
                        EXPECT_LE(moved, a.suggestedTolerance / 2.0 + 1)
                            << "(" << r << ", " << g << ", " << b << ") channel " << channel << " by " << step;
                        ++checked;
                    }
            }
    EXPECT_GT(checked, 10000);
}

TEST(DriftTeach, TheBoxSaysWhyAndWhatToDoInShortLines) {
    EXPECT_EQ(teachAdviceText(adviseTeach(figuresOf(166, 120, 0, 3), 10)), "");
    struct Case {
        unsigned concern;
        const char* why;
        const char* what;
    } cases[] = {
        {kTeachTooGrey, "灰色に近い", "色のはっきりした所を囲む"},
        {kTeachTooDark, "暗すぎます", "カメラの露出を上げて"},
        {kTeachClipped, "0 や 255 に張り付いた", "露出・ゲイン"},
        {kTeachTooSpread, "色がまちまち", "一色の所だけを囲む"},
    };
    for (const Case& c : cases) {
        TeachAdvice a;
        a.concerns = c.concern;
        a.suggestedTolerance = 16;
        a.tolerance = 10;
        const std::string text = teachAdviceText(a);
        EXPECT_NE(text.find(c.why), std::string::npos) << c.concern;
        EXPECT_NE(text.find(c.what), std::string::npos) << c.concern;
        EXPECT_NE(text.find("許容差の目安：16（いまは 10）"), std::string::npos) << c.concern;
        for (const Case& other : cases) {
            if (other.concern != c.concern) {
                EXPECT_EQ(text.find(other.why), std::string::npos) << c.concern;
            }
        }
    }
    TeachAdvice all;
    all.concerns = kTeachTooGrey | kTeachTooDark | kTeachClipped | kTeachTooSpread;
    all.suggestedTolerance = 50;
    for (const std::string& line : linesOf(teachAdviceText(all))) EXPECT_LE(characters(line), 30u) << line;
}

// --- On the line -----------------------------------------------------------------

// Learned on the given means (cycled to kDriftLearnCount), with constant light.
DriftWatchState learnedOn(const std::vector<double>& means, std::int32_t tolerance,
                          const RegionFigures& figures = light(100, 50), const DriftBaseline& baseline = {}) {
    DriftWatchState s;
    driftStartLearning(s, baseline, tolerance);
    for (std::int32_t i = 0; i < kDriftLearnCount; ++i)
        EXPECT_EQ(driftAddInspection(s, float(means[std::size_t(i) % means.size()]), figures, i + 1), 0u);
    EXPECT_FALSE(driftLearning(s));
    return s;
}

// Centre 120, MR̄ 2: sigma 2 / 1.128 = 1.773, far above the floor (tolerance 5: 0.5).
DriftWatchState spreadWatch() { return learnedOn({119, 121}, 5); }
// Centre 120 without noise: sigma the floor of tolerance 10, 1.0, and a dead
// band of the whole of it.
DriftWatchState flatWatch() { return learnedOn({120}, 10); }

// The new reasons each inspection raises, numbered from firstNo (by default
// the first after learning).
std::vector<unsigned> feed(DriftWatchState& s, const std::vector<double>& means,
                           const RegionFigures& figures = light(100, 50), std::int32_t firstNo = kDriftLearnCount + 1) {
    std::vector<unsigned> raised;
    for (std::size_t i = 0; i < means.size(); ++i)
        raised.push_back(driftAddInspection(s, float(means[i]), figures, firstNo + std::int32_t(i)));
    return raised;
}

std::vector<double> repeated(double value, int n) { return std::vector<double>(std::size_t(n), value); }

std::vector<unsigned> onlyAt(std::size_t n, std::size_t at, unsigned reason) {
    std::vector<unsigned> v(n, 0);
    v[at - 1] = reason;
    return v;
}

TEST(DriftLine, LearningTakesTheFirstInspectionsAfterAStore) {
    DriftWatchState s;
    driftStartLearning(s, DriftBaseline(), 5);
    EXPECT_TRUE(driftLearning(s));
    EXPECT_EQ(driftRecordText(s), "学習中 0/" + std::to_string(kDriftLearnCount));
    // Means 119 and 121 in turn with an empty region (no mean) between two of
    // them: it is passed over, the pair across it still counts.
    std::int32_t no = 0;
    for (std::int32_t i = 0; i < kDriftLearnCount; ++i) {
        if (i == 7) {
            EXPECT_EQ(driftAddInspection(s, kNaN, light(0, 0), ++no), 0u);
        }
        EXPECT_TRUE(driftLearning(s));
        EXPECT_EQ(driftAddInspection(s, i % 2 ? 121.0f : 119.0f, light(80 + i % 3, 40 + i % 5), ++no), 0u);
        if (i == 11) {
            EXPECT_EQ(driftRecordText(s), "学習中 12/" + std::to_string(kDriftLearnCount));
        }
    }
    EXPECT_FALSE(driftLearning(s));
    EXPECT_EQ(s.learned, kDriftLearnCount);
    EXPECT_EQ(s.centre, 120.0);
    EXPECT_EQ(s.learnedSigma, 2.0 / kD2);
    EXPECT_EQ(s.sigma, 2.0 / kD2);
    // No baseline from teaching: the learned light stands in.
    double brightness = 0, chroma = 0;
    for (std::int32_t i = 0; i < kDriftLearnCount; ++i) {
        brightness += 80 + i % 3;
        chroma += 40 + i % 5;
    }
    EXPECT_DOUBLE_EQ(s.refBrightness, brightness / kDriftLearnCount);
    EXPECT_DOUBLE_EQ(s.refChroma, chroma / kDriftLearnCount);
    EXPECT_EQ(driftRecordText(s), "正常");
    EXPECT_EQ(driftTitleMark(s), "");

    // Wild means while learning warn of nothing; they are learned.
    DriftWatchState wild;
    driftStartLearning(wild, DriftBaseline{true, 90, 45}, 10);
    for (std::int32_t i = 0; i < kDriftLearnCount; ++i)
        EXPECT_EQ(driftAddInspection(wild, i % 2 ? 0.0f : 360.0f, light(10, 200), i + 1), 0u);
    EXPECT_EQ(wild.centre, 180.0);
    EXPECT_EQ(wild.refBrightness, 90.0);  // the taught light
    EXPECT_EQ(wild.refChroma, 45.0);
    EXPECT_NE(driftReasonText(s).find("異常はありません"), std::string::npos);

    // A new model learns afresh: everything goes.
    feed(wild, repeated(180, kDriftLightWindow), light(10, 200));
    ASSERT_NE(wild.reasons, 0u);
    driftStartLearning(wild, DriftBaseline(), 7);
    EXPECT_TRUE(driftLearning(wild));
    EXPECT_EQ(wild.learned, 0);
    EXPECT_EQ(wild.reasons, 0u);
    EXPECT_EQ(wild.warnedAtCount, 0);
    EXPECT_EQ(wild.tolerance, 7);
    EXPECT_FALSE(wild.baseline.known);
    EXPECT_EQ(wild.meanSum, 0.0);
    EXPECT_EQ(wild.rules.side, 0);
    EXPECT_NE(driftReasonText(wild).find("学習中です（0 / "), std::string::npos);
}

TEST(DriftLine, EachRuleAtItsBoundaries) {
    struct Case {
        const char* name;
        DriftWatchState (*watch)();
        std::vector<double> means;
        std::vector<unsigned> raised;
    } cases[] = {
        // Centre 120, sigma 1.773.
        {"eight above, then one below", spreadWatch, {120.5, 120.5, 120.5, 120.5, 120.5, 120.5, 120.5, 120.5, 119.5},
         std::vector<unsigned>(9, 0)},
        {"nine above: the ninth", spreadWatch, repeated(120.5, 9), onlyAt(9, 9, N)},
        {"nine below", spreadWatch, repeated(119.2, 9), onlyAt(9, 9, N)},
        {"eight above, one on the line, eight above", spreadWatch,
         {120.5, 121, 120.5, 121, 120.5, 121, 120.5, 121, 120, 121, 120.5, 121, 120.5, 121, 120.5, 121, 120.5},
         std::vector<unsigned>(17, 0)},
        {"five rising", spreadWatch, {119.0, 119.4, 119.8, 120.2, 120.6}, std::vector<unsigned>(5, 0)},
        {"six rising: the sixth", spreadWatch, {119.0, 119.4, 119.8, 120.2, 120.6, 121.0}, onlyAt(6, 6, S)},
        {"six falling", spreadWatch, {121.0, 120.6, 120.2, 119.8, 119.4, 119.0}, onlyAt(6, 6, S)},
        {"a repeat ends the rise", spreadWatch, {119.0, 119.4, 119.8, 119.8, 120.2, 120.6, 121.0},
         std::vector<unsigned>(7, 0)},
        // Centre 120, sigma 1 (the floor): 3σ at 117 and 123, 2σ at 118 and 122.
        {"exactly at 3σ", flatWatch, {123, 120, 117, 120}, std::vector<unsigned>(4, 0)},
        {"just beyond 3σ above", flatWatch, {123.001}, {B}},
        {"just beyond 3σ below", flatWatch, {116.999}, {B}},
        {"two of three beyond 2σ", flatWatch, {122.5, 120, 122.5}, onlyAt(3, 3, T)},
        {"two in a row beyond 2σ below", flatWatch, {117.5, 117.9}, onlyAt(2, 2, T)},
        {"two of three on opposite sides", flatWatch, {122.5, 120, 117.5}, std::vector<unsigned>(3, 0)},
        {"two of four beyond 2σ", flatWatch, {122.5, 120, 120, 122.5}, std::vector<unsigned>(4, 0)},
        {"exactly at 2σ, twice", flatWatch, {122, 122, 120}, std::vector<unsigned>(3, 0)},
        {"beyond 3σ and again beyond 2σ", flatWatch, {123.5, 122.5}, {B, T}},
    };
    for (const Case& c : cases) {
        DriftWatchState s = c.watch();
        EXPECT_EQ(feed(s, c.means), c.raised) << c.name;
    }
}

TEST(DriftLine, TheSigmaFloor) {
    struct Floor {
        std::int32_t tolerance;
        double floor;
    } floors[] = {{0, 0.5}, {1, 0.5}, {5, 0.5}, {6, 0.6000000000000001}, {10, 1.0}, {25, 2.5}, {50, 5.0}};
    for (const Floor& f : floors) EXPECT_EQ(driftSigmaFloor(f.tolerance), f.floor) << f.tolerance;

    // A noise-free region: MR̄ 0, sigma the floor, never 0; its unchanged mean
    // never warns, nor does one whole step of the hue.
    DriftWatchState still = flatWatch();
    EXPECT_EQ(still.learnedSigma, 0.0);
    EXPECT_EQ(still.sigma, 1.0);
    EXPECT_EQ(feed(still, repeated(120, 100)), std::vector<unsigned>(100, 0));
    EXPECT_EQ(feed(still, repeated(121, 100)), std::vector<unsigned>(100, 0));

    // Very little noise (MR̄ 0.05, sigma 0.044) under tolerance 10: a shift of
    // ten learned sigmas, half a hue unit, matters to nobody and stays quiet;
    // one of a tenth of the band (past the 0.96 of sigma the floor added) is
    // a run on one side; 3 units, 30 % of the way to the band's edge, is
    // beyond the limits at once.
    DriftWatchState quiet = learnedOn({120.0, 120.05}, 10);
    EXPECT_NEAR(quiet.learnedSigma, 0.05 / kD2, 1e-5);
    EXPECT_EQ(quiet.sigma, 1.0);
    EXPECT_EQ(feed(quiet, repeated(120.5, 50)), std::vector<unsigned>(50, 0));
    driftAcknowledge(quiet);
    EXPECT_EQ(feed(quiet, repeated(121.0, 9)), onlyAt(9, 9, N));
    driftAcknowledge(quiet);
    EXPECT_EQ(feed(quiet, {123.1}), std::vector<unsigned>{B});
}

TEST(DriftLine, ReasonsLatchUntilAcknowledgedAndThenWarnAgain) {
    DriftWatchState s = flatWatch();
    const std::int32_t first = kDriftLearnCount + 1;
    // Beyond 3σ at the first inspection; again at the second, which also
    // makes two of three beyond 2σ: only that is new.
    EXPECT_EQ(feed(s, {123.5, 123.5}), (std::vector<unsigned>{B, T}));
    EXPECT_EQ(s.reasons, B | T);
    EXPECT_EQ(s.warnedAtCount, first);
    EXPECT_EQ(s.reasonCount[0], first);
    EXPECT_EQ(s.reasonCount[3], first + 1);
    EXPECT_EQ(driftRecordText(s), "傾向注意（3σ外・2σ外3点中2点）");
    EXPECT_EQ(driftTitleMark(s), "［傾向注意］");
    // While they are latched only another rule is new: the ninth above.
    EXPECT_EQ(feed(s, repeated(123.5, 20), light(100, 50), first + 2), onlyAt(20, 7, N));
    EXPECT_EQ(s.warnedAtCount, first);
    EXPECT_EQ(s.reasonCount[1], first + 8);
    EXPECT_EQ(driftRecordText(s), "傾向注意（3σ外・片側9点・2σ外3点中2点）");

    driftAcknowledge(s);
    EXPECT_EQ(s.reasons, 0u);
    EXPECT_EQ(driftRecordText(s), "正常");
    EXPECT_EQ(driftTitleMark(s), "");
    // The shift goes on: beyond at once, two of three only once its runs
    // have begun again.
    EXPECT_EQ(feed(s, {123.5, 123.5}), (std::vector<unsigned>{B, T}));

    // A run on one side counts from the acknowledgement: thirteen above,
    // acknowledged; eight more do not warn, the ninth does.
    DriftWatchState run = flatWatch();
    EXPECT_EQ(feed(run, repeated(121.5, 9)), onlyAt(9, 9, N));
    EXPECT_EQ(feed(run, repeated(121.5, 4)), std::vector<unsigned>(4, 0));
    driftAcknowledge(run);
    EXPECT_EQ(feed(run, repeated(121.5, 9)), onlyAt(9, 9, N));
}

TEST(DriftLine, TheLightAgainstTheTaughtLight) {
    const DriftBaseline taught{true, 100, 50};
    const auto watch = [&] { return learnedOn({119, 121}, 5, light(100, 50), taught); };
    struct Case {
        const char* name;
        RegionFigures figures;
        bool warns;
        const char* record;
    } cases[] = {
        {"brightness exactly -15 %", light(85, 50), false, "正常"},
        {"brightness -16 %", light(84, 50), true, "照明注意（明るさ -16%）"},
        {"brightness +18 %", light(118, 50), true, "照明注意（明るさ +18%）"},
        {"chroma exactly +20 %", light(100, 60), false, "正常"},
        {"chroma +21 %", light(100, 60.5), true, "照明注意（彩度 +21%）"},
        {"chroma -24 %", light(100, 38), true, "照明注意（彩度 -24%）"},
        {"both", light(70, 30), true, "照明注意（明るさ -30% 彩度 -40%）"},
    };
    for (const Case& c : cases) {
        DriftWatchState s = watch();
        // Judged on the average of the last ten: nothing before it is full.
        const std::vector<unsigned> raised = feed(s, repeated(120, kDriftLightWindow), c.figures);
        EXPECT_EQ(raised, c.warns ? onlyAt(kDriftLightWindow, kDriftLightWindow, L)
                                  : std::vector<unsigned>(kDriftLightWindow, 0))
            << c.name;
        EXPECT_EQ(driftRecordText(s), c.record) << c.name;
        EXPECT_EQ(driftTitleMark(s), c.warns ? "［照明注意］" : "") << c.name;
    }

    // The average: nine parts at the taught light and one very dark part do
    // not warn; the light moving by 20 % over the window does once enough of
    // it is in.
    DriftWatchState odd = watch();
    EXPECT_EQ(feed(odd, repeated(120, 9)), std::vector<unsigned>(9, 0));
    EXPECT_EQ(feed(odd, {120}, light(10, 50)), std::vector<unsigned>{0});
    DriftWatchState fading = watch();
    std::int32_t warnedAfter = 0;
    for (int i = 1; i <= 40 && warnedAfter == 0; ++i)
        if (feed(fading, {120}, light(100 - 0.5 * i, 50))[0] == L) warnedAfter = i;
    // The window's average 100 - 0.5 (i - 4.5) passes 85 at i = 35.
    EXPECT_EQ(warnedAfter, 35);

    // Without a taught light the learned one stands in; a dark one is judged
    // as if it had 10 levels (4 -> 5.4 is +14 %).
    struct Learned {
        RegionFigures learnedUnder, now;
        bool warns;
    } learnedCases[] = {
        {light(80, 40), light(68, 40), false},
        {light(80, 40), light(67.9, 40), true},
        {light(4, 40), light(5.4, 40), false},
        {light(4, 40), light(5.6, 40), true},
    };
    for (const Learned& c : learnedCases) {
        DriftWatchState s = learnedOn({119, 121}, 5, c.learnedUnder);
        EXPECT_EQ(feed(s, repeated(120, kDriftLightWindow), c.now).back(), c.warns ? L : 0u)
            << c.learnedUnder.brightness << " -> " << c.now.brightness;
        if (c.warns && c.learnedUnder.brightness == 80) {
            EXPECT_NE(driftReasonText(s).find("学習時 80.0"), std::string::npos);
        }
    }

    // Acknowledged, a light still off warns again once the window is full anew.
    DriftWatchState off = watch();
    EXPECT_EQ(feed(off, repeated(120, kDriftLightWindow), light(80, 50)).back(), L);
    driftAcknowledge(off);
    EXPECT_EQ(feed(off, repeated(120, kDriftLightWindow), light(80, 50), kDriftLearnCount + kDriftLightWindow + 1),
              onlyAt(kDriftLightWindow, kDriftLightWindow, L));
    EXPECT_EQ(off.warnedAtCount, kDriftLearnCount + 2 * kDriftLightWindow);
}

TEST(DriftLine, TextsForTheRecordTitleAndDiagnosis) {
    DriftWatchState s = flatWatch();
    struct Mark {
        unsigned reasons;
        const char* title;
    } marks[] = {
        {0, ""},
        {B, "［傾向注意］"},
        {N | S, "［傾向注意］"},
        {T, "［傾向注意］"},
        {L, "［照明注意］"},
        {B | L, "［傾向注意］［照明注意］"},
    };
    for (const Mark& m : marks) {
        s.reasons = m.reasons;
        EXPECT_EQ(driftTitleMark(s), m.title) << m.reasons;
    }
    s.reasons = N | S;
    s.reasonSide[2] = -1;
    EXPECT_EQ(driftRecordText(s), "傾向注意（片側9点・6点下降）");
    s.reasonSide[2] = 1;
    EXPECT_EQ(driftRecordText(s), "傾向注意（片側9点・6点上昇）");

    // The diagnosis: which rule at which No., the chart, the light, what to do.
    DriftWatchState d = learnedOn({120}, 10, light(100, 50), DriftBaseline{true, 125, 50});
    feed(d, {123.5});
    feed(d, repeated(120, kDriftLightWindow - 1), light(102.6, 50), kDriftLearnCount + 2);
    ASSERT_EQ(d.reasons, B | L);
    const std::string text = driftReasonText(d);
    const std::string at = std::to_string(kDriftLearnCount + 1);
    const std::string lightAt = std::to_string(kDriftLearnCount + kDriftLightWindow);
    for (const std::string& want :
         {"No." + at + "：平均色相 123.50 が管理限界（3σ、上側 123.00）を超えました。",
          "No." + lightAt + "：照明が変わりました。", std::string("明るさ 102.3（登録時 125.0、-18%）"),
          std::string("彩度 50.0（登録時 50.0、0%）"), std::string("学習した中心 120.00、σ 1.00"),
          std::string("下限"), std::string("レンズの汚れを確かめてください。"),
          std::string("部品が良品と確かな時だけ")})
        EXPECT_NE(text.find(want), std::string::npos) << want << "\n" << text;
    EXPECT_EQ(driftRecordText(d), "傾向注意（3σ外）照明注意（明るさ -18%）");
    for (const std::string& line : linesOf(text)) EXPECT_LE(characters(line), 60u) << line;

    DriftWatchState r = spreadWatch();
    feed(r, repeated(119.2, 9));
    feed(r, {119.0, 119.4, 119.8, 120.2, 120.6, 121.0, 116.0, 116.2});
    const std::string runs = driftReasonText(r);
    EXPECT_NE(runs.find("：中心線より下の点が 9 点続きました。"), std::string::npos) << runs;
    EXPECT_NE(runs.find("：平均色相が 6 点続けて上がりました。"), std::string::npos) << runs;
    EXPECT_NE(runs.find("：3 点のうち 2 点が 2σ（下側 116.45）を超えました。"), std::string::npos) << runs;
    EXPECT_EQ(runs.find("下限"), std::string::npos);
}

// --- The kept value ------------------------------------------------------------

DriftWatchState warnedState() {
    std::mt19937 rng(5);
    std::normal_distribution<double> normal(120.0, 0.8);
    DriftWatchState s;
    driftStartLearning(s, DriftBaseline{true, 101.37, 47.1}, 7);
    for (std::int32_t i = 0; i < kDriftLearnCount; ++i) driftAddInspection(s, float(normal(rng)), light(100.3, 47), i + 1);
    feed(s, {126.0});
    std::vector<double> around;  // no run on either side
    for (int i = 0; i < kDriftLightWindow; ++i) around.push_back(s.centre + (i % 2 ? 0.3 : -0.3));
    feed(s, around, light(70.1, 47), kDriftLearnCount + 2);
    EXPECT_EQ(s.reasons, B | L);
    return s;
}

TEST(DriftState, RoundTripsExactly) {
    const DriftWatchState s = warnedState();
    const std::string text = driftStateText(s);
    for (char c : text) EXPECT_TRUE(c >= 0x20 && c < 0x7F) << text;
    EXPECT_EQ(text.find(','), std::string::npos);
    DriftWatchState back;
    ASSERT_TRUE(parseDriftState(text, back)) << text;
    EXPECT_EQ(driftStateText(back), text);
    EXPECT_EQ(back.centre, s.centre);
    EXPECT_EQ(back.sigma, s.sigma);
    EXPECT_EQ(back.learnedSigma, s.learnedSigma);
    EXPECT_EQ(back.baseline.brightness, 101.37);
    EXPECT_EQ(back.reasons, s.reasons);
    EXPECT_EQ(back.warnedAtCount, s.warnedAtCount);
    EXPECT_EQ(driftReasonText(back), driftReasonText(s));
    EXPECT_EQ(driftRecordText(back), driftRecordText(s));
    // The runs and the light's window start anew.
    EXPECT_FALSE(back.rules.any);
    EXPECT_EQ(back.lightFilled, 0);

    // Learning stopped half-way and taken up again ends bit for bit where it
    // would have.
    std::mt19937 rng(11);
    std::normal_distribution<double> normal(143.0, 1.3);
    DriftWatchState whole, parted;
    driftStartLearning(whole, DriftBaseline(), 10);
    driftStartLearning(parted, DriftBaseline(), 10);
    for (std::int32_t i = 0; i < kDriftLearnCount; ++i) {
        const float mean = float(normal(rng));
        const RegionFigures f = light(90 + normal(rng) / 10, 40 + normal(rng) / 10);
        driftAddInspection(whole, mean, f, i + 1);
        driftAddInspection(parted, mean, f, i + 1);
        if (i == 17) {
            DriftWatchState restarted;
            ASSERT_TRUE(parseDriftState(driftStateText(parted), restarted));
            parted = restarted;
        }
    }
    EXPECT_EQ(driftStateText(parted), driftStateText(whole));

    // Restarted just after learning, the watch then warns exactly as one
    // that went on.
    DriftWatchState went = whole, restarted;
    ASSERT_TRUE(parseDriftState(driftStateText(whole), restarted));
    std::normal_distribution<double> drifting(0.0, 1.3);
    for (std::int32_t i = 0; i < 3000; ++i) {
        const float mean = float(143.0 + i * 0.002 + drifting(rng));
        const RegionFigures f = light(90 - i * 0.005, 40);
        const unsigned a = driftAddInspection(went, mean, f, kDriftLearnCount + i + 1);
        ASSERT_EQ(driftAddInspection(restarted, mean, f, kDriftLearnCount + i + 1), a) << i;
        if (a != 0) {
            driftAcknowledge(went);
            driftAcknowledge(restarted);
        }
    }
}

// The text with its token n (0: the tag) replaced.
std::string withToken(const std::string& text, std::size_t n, const std::string& token) {
    std::vector<std::string> tokens;
    std::size_t start = 0;
    while (true) {
        const std::size_t end = text.find(' ', start);
        tokens.push_back(text.substr(start, end - start));
        if (end == std::string::npos) break;
        start = end + 1;
    }
    tokens.at(n) = token;
    std::string joined;
    for (const std::string& t : tokens) joined += (joined.empty() ? "" : " ") + t;
    return joined;
}

TEST(DriftState, DamagedOrForeignTextIsRefused) {
    const std::string good = driftStateText(warnedState());
    DriftWatchState learning;
    driftStartLearning(learning, DriftBaseline(), 10);
    driftAddInspection(learning, 120.0f, light(100, 50), 1);
    const std::string early = driftStateText(learning);
    ASSERT_TRUE(parseDriftState(early, learning));
    const std::string damaged[] = {
        "",
        "DW1",
        "DW2" + good.substr(3),
        "XX1" + good.substr(3),
        good.substr(0, good.size() / 2),  // cut short
        good.substr(0, good.rfind(' ')),  // one number short
        good + " 0",                      // one too many
        good + " ",
        " " + good,
        good.substr(0, 8) + " " + good.substr(8),  // a space doubled (or a token split)
        withToken(good, 1, "-1"),  // tolerance
        withToken(good, 2, "2"),   // known
        withToken(good, 3, "nan"),
        withToken(good, 4, "inf"),
        withToken(good, 5, std::to_string(kDriftLearnCount + 1)),  // learned
        withToken(good, 5, "-1"),
        withToken(good, 6, "1e999"),
        withToken(good, 6, "12,5"),
        withToken(good, 6, "0x1p3"),
        withToken(good, 13, "0.1"),  // sigma below the floor of tolerance 7 (0.7)
        withToken(good, 16, "32"),   // an unknown reason
        withToken(good, 16, "1.5"),
        withToken(good, 17, "99999999999"),  // a No. beyond 32 bits
        withToken(good, 20, "2"),            // a side of 2
        withToken(early, 16, "1"),           // reasons while still learning
    };
    for (const std::string& text : damaged) {
        DriftWatchState s = learning;
        EXPECT_FALSE(parseDriftState(text, s)) << text;
        EXPECT_EQ(driftStateText(s), early) << "left alone: " << text;
    }
}

// --- A stable process ------------------------------------------------------------

// The watch's four rules: their chances summed, 0.0114 a point. Limits learned
// from kDriftLearnCount inspections are themselves estimates: a sigma learned
// low widens nothing and narrows everything, and over fresh learnings the
// warnings come about 13 % more often than with the true limits (simulated
// over 2000 learnings of 50: 0.0129 a point). The bound allows that and the
// scatter of the measurement itself (three of its standard errors, 0.0009 for
// 1000 learnings): 1.25 × 0.0114 = 0.0143.
constexpr double kFalseAlarmAllowance = 1.25;

TEST(DriftStable, IndependentNormalMeansWarnNoMoreThanTheRulesChance) {
    const double chance = rulesChance(kWatchRules);
    std::mt19937_64 rng(20261214);
    std::normal_distribution<double> normal(120.0, 1.0);
    constexpr int kRuns = 1000, kPoints = 10000;
    std::uint64_t warnings = 0, light = 0, byReason[4] = {};
    for (int run = 0; run < kRuns; ++run) {
        DriftWatchState s;
        driftStartLearning(s, DriftBaseline(), 5);  // floor 0.5, well below sigma 1
        for (std::int32_t i = 0; i < kDriftLearnCount; ++i)
            driftAddInspection(s, float(normal(rng)), figuresOf(50, 100, 0, 2), i + 1);
        for (int i = 0; i < kPoints; ++i) {
            const unsigned raised =
                driftAddInspection(s, float(normal(rng)), figuresOf(50, 100, 0, 2), kDriftLearnCount + i + 1);
            if (raised == 0) continue;
            ++warnings;
            if (raised & L) ++light;
            for (int r = 0; r < 4; ++r)
                if (raised & (1u << r)) ++byReason[r];
            driftAcknowledge(s);
        }
    }
    const double points = double(kRuns) * kPoints;
    const double rate = double(warnings) / points;
    std::printf("[ figures  ] stable means: %.5f warnings a point (3σ %.5f, nine %.5f, six %.5f, two of three "
                "%.5f); the rules' chance %.5f, bound %.5f\n",
                rate, byReason[0] / points, byReason[1] / points, byReason[2] / points, byReason[3] / points, chance,
                kFalseAlarmAllowance * chance);
    EXPECT_EQ(light, 0u);
    EXPECT_LE(rate, kFalseAlarmAllowance * chance);
    // Every rule takes its part: a rule that never broke would pass the bound too.
    for (int r = 0; r < 4; ++r) EXPECT_GT(byReason[r] / points, 0.0015) << "reason " << (1u << r);
}

// A part of one colour as the camera sees it: luma, the angle of its colour
// difference (hue units) and its size (levels); each pixel with the camera's
// noise, the frame with the white balance's and gain's wander.
struct Part {
    double luma = 120;
    double hue = 146;  // an orange cap
    double size = 120;
};

struct Camera {
    double pixelNoise = 2.0;      // levels, each channel of each pixel
    double balanceWander = 0.5;   // levels, red and blue of each frame
    double gainWander = 0.003;    // share, each frame
};

constexpr int kSide = 12;

void shoot(std::vector<std::uint8_t>& bytes, const Part& part, const Camera& camera, double lamp, std::mt19937& rng) {
    std::normal_distribution<double> normal(0.0, 1.0);
    const double angle = part.hue * 3.14 / 180;
    const double y = part.luma * lamp, ry = part.size * lamp * std::sin(angle), by = part.size * lamp * std::cos(angle);
    const double gain = 1 + camera.gainWander * normal(rng);
    const double red = (y + ry) * gain + camera.balanceWander * normal(rng);
    const double blue = (y + by) * gain + camera.balanceWander * normal(rng);
    const double green = (y - 0.3 * (y + ry) - 0.11 * (y + by)) / 0.59 * gain;
    const auto level = [&](double v) {
        return std::uint8_t(std::clamp(std::nearbyint(v + camera.pixelNoise * normal(rng)), 0.0, 255.0));
    };
    bytes.resize(kSide * kSide * 3);
    for (std::size_t i = 0; i < bytes.size(); i += 3) {
        bytes[i] = level(blue);
        bytes[i + 1] = level(green);
        bytes[i + 2] = level(red);
    }
}

RegionFigures measure(const std::vector<std::uint8_t>& bytes) {
    return measureRegion(FrameBuffer{bytes.data(), kSide, kSide}, InspectionRegion{0, 0, kSide, kSide});
}

// A station: the model taught on one frame, the watch learning from the
// next parts. The caller inspects on.
struct Station {
    std::int32_t modelHue = 0;
    JudgementBand band{0, 0};
    TeachAdvice advice;
    DriftWatchState watch;
    std::int32_t count = 0;

    Station(const Part& part, const Camera& camera, std::int32_t tolerance, std::mt19937& rng) {
        std::vector<std::uint8_t> bytes;
        shoot(bytes, part, camera, 1.0, rng);
        const RegionFigures taught = measure(bytes);
        modelHue = roundedMeanOfTally(taught.tally);
        band = makeJudgementBand(modelHue, tolerance);
        advice = adviseTeach(taught, tolerance);
        driftStartLearning(watch, DriftBaseline{true, taught.brightness, taught.chroma}, tolerance);
    }
    // One part: its verdict, and the reasons the watch raised.
    Verdict inspect(const std::vector<std::uint8_t>& bytes, unsigned& raised) {
        const RegionFigures f = measure(bytes);
        const float mean = meanOfTally(f.tally);
        const Verdict v = judgeHue(mean, band);
        raised = driftAddInspection(watch, mean, f, ++count);
        return v;
    }
};

TEST(DriftStable, FramesOfAStablePartWithCameraNoise) {
    // A steady camera under tolerance 10: the mean's noise (sigma about
    // 0.15) is far below the floor. A restless one (white balance wandering
    // by 2 levels a frame) under tolerance 5: its sigma, about 0.57, is at or
    // above the floor of 0.5 and the rules work at about their own rate. Its
    // frames go to 100 stations, each learning afresh: the rate depends
    // mostly on how well each learned its limits, and 100 learnings keep the
    // measured rate's scatter (about 0.0015) well inside the bound (over 20
    // seeds it lay between 0.0085 and 0.0134).
    struct Case {
        const char* name;
        Camera camera;
        std::int32_t tolerance;
        int stations;
    } cases[] = {
        {"steady camera", Camera{2.0, 0.5, 0.003}, 10, 1},
        {"restless camera", Camera{3.0, 2.0, 0.005}, 5, 100},
    };
    constexpr int kFrames = 10000;
    for (const Case& c : cases) {
        std::mt19937 rng(146);
        const Part part;
        int warnings = 0, ng = 0;
        double learnedSigma = 0;
        for (int station = 0; station < c.stations; ++station) {
            Station line(part, c.camera, c.tolerance, rng);
            EXPECT_EQ(line.advice.concerns, 0u) << c.name;
            std::vector<std::uint8_t> bytes;
            unsigned raised = 0;
            for (std::int32_t i = 0; i < kDriftLearnCount; ++i) {
                shoot(bytes, part, c.camera, 1.0, rng);
                line.inspect(bytes, raised);
            }
            learnedSigma += line.watch.learnedSigma / c.stations;
            for (int i = 0; i < kFrames / c.stations; ++i) {
                shoot(bytes, part, c.camera, 1.0, rng);
                if (line.inspect(bytes, raised) == Verdict::Ng) ++ng;
                if (raised == 0) continue;
                ++warnings;
                driftAcknowledge(line.watch);
            }
        }
        const double rate = double(warnings) / kFrames;
        std::printf("[ figures  ] %s: %d warnings in %d frames (%.5f a frame), learned sigma %.3f on average, "
                    "floor %.3f\n",
                    c.name, warnings, kFrames, rate, learnedSigma, driftSigmaFloor(c.tolerance));
        EXPECT_EQ(ng, 0) << c.name;
        EXPECT_LE(rate, kFalseAlarmAllowance * rulesChance(kWatchRules)) << c.name;
    }
}

// --- Drift -------------------------------------------------------------------------

TEST(DriftLead, TheFirstWarningComesWellBeforeTheFirstNg) {
    struct Case {
        const char* name;
        double huePerPart;   // the part's colour turning, hue units a part
        double fadePerPart;  // the lamp losing its light, a share a part
        int parts;
        bool ngExpected;
    } cases[] = {
        {"hue drifting slowly", 0.01, 0, 5000, true},
        {"hue drifting faster", 0.1, 0, 5000, true},
        {"hue drifting fast", 0.3, 0, 5000, true},
        {"hue drifting down", -0.03, 0, 5000, true},
        {"hue drifting as the lamp fades", 0.02, 0.0005, 5000, true},
        {"the lamp fading alone, to 60 %", 0, 0.0005, 850, false},
    };
    for (const Case& c : cases) {
        std::mt19937 rng(2026);
        Part part;
        const Camera camera;
        Station station(part, camera, 10, rng);
        std::vector<std::uint8_t> bytes;
        std::int32_t firstWarning = 0, firstNg = 0;
        unsigned firstReasons = 0;
        std::string firstText;
        for (int i = 0; i < c.parts && firstNg == 0; ++i) {
            const bool learning = driftLearning(station.watch);
            Part drifted = part;
            drifted.hue += learning ? 0 : c.huePerPart * (i - kDriftLearnCount);
            const double lamp = learning ? 1.0 : 1.0 - c.fadePerPart * (i - kDriftLearnCount);
            shoot(bytes, drifted, camera, lamp, rng);
            unsigned raised = 0;
            if (station.inspect(bytes, raised) == Verdict::Ng) firstNg = station.count;
            if (raised != 0 && firstWarning == 0) {
                firstWarning = station.count;
                firstReasons = raised;
                firstText = driftRecordText(station.watch);
            }
        }
        if (firstNg != 0)
            std::printf("[ figures  ] %s: model %d, first warning at No.%d (%s), first NG at No.%d: lead %d parts\n",
                        c.name, station.modelHue, firstWarning, firstText.c_str(), firstNg, firstNg - firstWarning);
        else
            std::printf("[ figures  ] %s: model %d, first warning at No.%d (%s), no NG in %d parts\n", c.name,
                        station.modelHue, firstWarning, firstText.c_str(), c.parts);
        ASSERT_NE(firstWarning, 0) << c.name;
        EXPECT_GT(firstWarning, kDriftLearnCount) << c.name;
        EXPECT_NE(firstReasons, 0u) << c.name;
        if (c.ngExpected) {
            ASSERT_NE(firstNg, 0) << c.name;
            EXPECT_GE(firstNg - firstWarning, 10) << c.name;
        } else {
            EXPECT_EQ(firstNg, 0) << c.name;
            EXPECT_TRUE(firstReasons & L) << c.name;
        }
    }
}

}  // namespace
