// The drift watch's arithmetic and texts: the teach-time advice, the learned
// I-MR chart of the inspection means, the light against the taught light.
#include "drift/drift_watch.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <vector>

namespace {

// --- The hue's arithmetic, for the teach-time advice -------------------------

// Hue units per radian: the 180 / 3.14 scale of the hue.
constexpr double kHuePerRadian = 180.0 / 3.14;
// A colour of chroma c (max - min of its channels) lies at least 0.65 c from
// grey in the colour-difference plane (0.66 c for a pale green-cyan such as
// (210, 252, 234), 0.76 c for red, 0.9 c for blue), and one level of one
// channel moves it by at most 0.9 (blue: √(0.11² + 0.89²)). So a level turns
// the hue by at most 0.9 / 0.65c radians: 79 / c hue units.
constexpr double kHuePerLevelTimesChroma = kHuePerRadian * 0.9 / 0.65;
// What a USB camera's automatic white balance and gain move a channel by,
// frame to frame and over a day, with the scene unchanged. Unlike pixel
// noise this does not average out over the region: it moves the mean.
constexpr double kCameraWanderLevels = 2;
// Too grey: the wander alone moves the mean by more than half the
// tolerance, leaving the other half for the parts' own differences. At the
// default tolerance 10 that is a chroma below 32.
constexpr double kWanderShareOfTolerance = 0.5;
// Above a quarter of the range a colour is strong: a band too narrow for it
// is the tolerance's matter (the suggestion says so), not the colour's.
constexpr double kGreyChromaCeiling = 64;
// Too dark: the brightest channel (at most luma + chroma, since luma is a
// weighted mean of the channels and so no less than the smallest) below a
// quarter of the range. The camera's noise, a few levels and raised by its
// automatic gain in a dark picture, is then large against the colour, and
// one 8-bit level is more than 1.5 % of the signal.
constexpr double kDarkLevels = 60;
// Clipped: a tenth of the channel values at 0 or 255 (three in ten pixels
// with one stuck channel). What happens beyond the end of the range cannot
// show in the hue: a paler or stronger part reads the same.
constexpr double kClippedShare = 0.10;
// Too spread: a region over two colours a and b, shares s and 1 - s, has a
// pixel spread of about |a - b| √(s (1 - s)), at most |a - b| / 2. A part
// placed a tenth of the region off changes s by 0.1 and the mean by
// 0.1 |a - b|, at least 0.2 × the spread: over 2.5 × the tolerance that is
// more than half the tolerance. (Camera noise also widens the spread but
// averages out; a spread this wide is a mix of colours, or a very grey one.)
constexpr double kSpreadPerTolerance = 2.5;
// One frame shows one part: the parts of one lot differ by a few hue units
// (paint, moulding) that it cannot show, so no smaller tolerance is advised.
constexpr double kMinSuggestedTolerance = 5;
constexpr double kMaxSuggestedTolerance = 50;

// Hue units a wander of kCameraWanderLevels can move the mean by, at most.
double wanderHue(double chroma) {
    return chroma > 0 ? kCameraWanderLevels * kHuePerLevelTimesChroma / chroma
                      : std::numeric_limits<double>::infinity();
}

// --- On the line ---------------------------------------------------------------

// The sigma floor: a tenth of the tolerance, so the 3σ limit lies at least
// 30 % of the way to the band's edge and the run rules look at moves of
// about a tenth of the band; smaller moves cannot bring an NG. And at least
// half a hue unit: pixel hues are whole numbers, so a region without noise
// moves its mean in whole steps, and one step is then 2σ, inside both the
// 3σ and the 2σ lines.
constexpr double kSigmaFloorShare = 0.1;
constexpr double kSigmaFloorHue = 0.5;

// Light: the camera's automatic exposure holds a scene's brightness to a
// few per cent and parts of one lot differ by a few per cent, which the
// average of kDriftLightWindow parts takes to about a third. Beyond 15 % the
// lamp, the daylight or the exposure has changed; it is also half of what an
// LED lamp loses over its rated life (to 70 %).
constexpr double kBrightnessLimit = 0.15;
// The chroma follows the white balance too, and the hue's sensitivity to
// noise goes as 1 / chroma: a fifth less chroma is a quarter more hue noise,
// where the margin left at teaching starts to go.
constexpr double kChromaLimit = 0.20;
// Below this many levels a change of a level or two would be the whole
// limit: a dark or grey region's light is judged as if it had this much.
constexpr double kLightFloorLevels = 10;

constexpr unsigned kAllReasons = kDriftTrendReasons | kDriftLight;

int reasonIndex(unsigned reason) {
    int i = 0;
    while (reason > 1) {
        reason >>= 1;
        ++i;
    }
    return i;
}

double lightChange(double now, double reference) { return (now - reference) / std::max(reference, kLightFloorLevels); }

ControlLimits limitsOf(const DriftWatchState& s) {
    // The floor stands in for noise the process has not shown: differences
    // within the part of sigma that was not learned count as none.
    return sigmaLimits(s.centre, s.sigma, s.sigma - s.learnedSigma);
}

void clearRuns(DriftWatchState& s) {
    s.rules = RuleState();
    s.lightFilled = 0;
    s.lightNext = 0;
}

void finishLearning(DriftWatchState& s) {
    const double n = double(s.learned);
    s.centre = s.meanSum / n;
    s.learnedSigma = s.rangeSum / (n - 1) / kD2;
    s.sigma = std::max(s.learnedSigma, driftSigmaFloor(s.tolerance));
    if (s.baseline.known) {
        s.refBrightness = s.baseline.brightness;
        s.refChroma = s.baseline.chroma;
    } else {
        s.refBrightness = s.brightnessSum / n;
        s.refChroma = s.chromaSum / n;
    }
}

void averageLight(const DriftWatchState& s, double& brightness, double& chroma) {
    brightness = chroma = 0;
    for (int i = 0; i < s.lightFilled; ++i) {
        brightness += s.recentBrightness[i];
        chroma += s.recentChroma[i];
    }
    brightness /= s.lightFilled;
    chroma /= s.lightFilled;
}

// --- Texts -------------------------------------------------------------------------

std::string fixed(double value, int digits) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.*f", digits, value);
    return buf;
}

std::string signedPercent(double change) {
    const long percent = std::lround(change * 100);
    return (percent > 0 ? "+" : "") + std::to_string(percent) + "%";
}

std::string trendShortText(const DriftWatchState& s) {
    std::string text;
    const auto add = [&](const std::string& part) { text += (text.empty() ? "" : "・") + part; };
    if (s.reasons & kDriftBeyondLimits) add("3σ外");
    if (s.reasons & kDriftNineOnOneSide) add("片側9点");
    if (s.reasons & kDriftSixTrending)
        add(s.reasonSide[reasonIndex(kDriftSixTrending)] < 0 ? "6点下降" : "6点上昇");
    if (s.reasons & kDriftTwoOfThree) add("2σ外3点中2点");
    return text;
}

// The light figures beyond their limits: "明るさ -18%", "彩度 +25%", or both.
std::string lightShortText(const DriftWatchState& s) {
    const double b = lightChange(s.lightBrightness, s.refBrightness);
    const double c = lightChange(s.lightChroma, s.refChroma);
    std::string text;
    if (std::fabs(b) > kBrightnessLimit) text = "明るさ " + signedPercent(b);
    if (std::fabs(c) > kChromaLimit) text += (text.empty() ? "" : " ") + std::string("彩度 ") + signedPercent(c);
    return text;
}

std::string sideText(int side) { return side < 0 ? "下側" : "上側"; }

// --- The kept value --------------------------------------------------------------

constexpr const char* kStateTag = "DW1";

void putNumber(std::string& text, double value) {
    char buf[64];
    const auto result = std::to_chars(buf, buf + sizeof buf, value);
    text += ' ';
    text.append(buf, result.ptr);
}

void putNumber(std::string& text, long long value) {
    text += ' ';
    text += std::to_string(value);
}

class Fields {
public:
    explicit Fields(const std::string& text) : text_(text) {}
    bool tag(const char* expected) {
        const std::size_t n = std::strlen(expected);
        if (text_.compare(0, n, expected) != 0) return false;
        at_ = n;
        return true;
    }
    bool number(double& value) {
        const char* first;
        const char* last;
        if (!next(first, last)) return false;
        const auto r = std::from_chars(first, last, value);
        return r.ec == std::errc() && r.ptr == last && std::isfinite(value);
    }
    template <typename Int>
    bool whole(Int& value, long long low, long long high) {
        const char* first;
        const char* last;
        long long v = 0;
        if (!next(first, last)) return false;
        const auto r = std::from_chars(first, last, v);
        if (r.ec != std::errc() || r.ptr != last || v < low || v > high) return false;
        value = Int(v);
        return true;
    }
    bool end() const { return at_ == text_.size(); }

private:
    // One space, then a token up to the next space or the end.
    bool next(const char*& first, const char*& last) {
        if (at_ >= text_.size() || text_[at_] != ' ') return false;
        const std::size_t start = at_ + 1;
        std::size_t stop = text_.find(' ', start);
        if (stop == std::string::npos) stop = text_.size();
        if (stop == start) return false;
        first = text_.data() + start;
        last = text_.data() + stop;
        at_ = stop;
        return true;
    }
    const std::string& text_;
    std::size_t at_ = 0;
};

}  // namespace

// 50: limits from n inspections are estimates themselves (the centre off by
// σ/√n, sigma from MR̄ by about 0.8/√n of itself), and a sigma learned low
// narrows every limit. Simulated over 2000 fresh learnings of independent
// normal means, each warning acknowledged at once, the warnings a point were
// 0.0217 learning from 20, 0.0168 from 30, 0.0140 from 40, 0.0129 from 50,
// 0.0123 from 60 and 0.0107 from 100, against 0.0085 with the true limits and
// the rules' own chance of 0.0114 a point. 50 is where the gain flattens:
// within 13 % of the rules' chance, and a new lamp or part type is taken in
// within a few minutes of a line.
const std::int32_t kDriftLearnCount = 50;

TeachAdvice adviseTeach(const RegionFigures& f, std::int32_t tolerance) {
    TeachAdvice advice;
    advice.tolerance = tolerance;
    // Tolerance 0 asks for the very same mean: judged as the smallest band.
    const double tol = std::max<std::int32_t>(tolerance, 1);
    const double wander = wanderHue(f.chroma);
    if (f.chroma < kGreyChromaCeiling && wander > kWanderShareOfTolerance * tol) advice.concerns |= kTeachTooGrey;
    if (f.brightness + f.chroma < kDarkLevels) advice.concerns |= kTeachTooDark;
    if (f.clippedShare > kClippedShare) advice.concerns |= kTeachClipped;
    if (f.hueSpread > kSpreadPerTolerance * tol) advice.concerns |= kTeachTooSpread;
    // The smallest tolerance for which neither the wander nor a placement
    // off by a tenth of the region uses more than half of it.
    const double needed =
        std::max({wander / kWanderShareOfTolerance, f.hueSpread / kSpreadPerTolerance, kMinSuggestedTolerance});
    advice.suggestedTolerance = std::int32_t(std::min(std::ceil(needed), kMaxSuggestedTolerance));
    return advice;
}

double driftSigmaFloor(std::int32_t tolerance) {
    return std::max(kSigmaFloorShare * std::max<std::int32_t>(tolerance, 0), kSigmaFloorHue);
}

void driftStartLearning(DriftWatchState& state, const DriftBaseline& baseline, std::int32_t tolerance) {
    state = DriftWatchState();
    state.baseline = baseline;
    state.tolerance = tolerance;
}

bool driftLearning(const DriftWatchState& state) { return state.learned < kDriftLearnCount; }

unsigned driftAddInspection(DriftWatchState& s, float mean, const RegionFigures& figures, std::int32_t count) {
    // An empty region has no mean: nothing to learn or judge.
    if (!std::isfinite(mean)) return 0;
    const double x = mean;
    if (driftLearning(s)) {
        if (s.learned > 0) s.rangeSum += std::fabs(x - s.lastMean);
        s.lastMean = x;
        s.meanSum += x;
        s.brightnessSum += figures.brightness;
        s.chromaSum += figures.chroma;
        if (++s.learned == kDriftLearnCount) finishLearning(s);
        return 0;
    }

    unsigned raised = 0;
    double range = 0;
    const unsigned breaks = ruleBreaks(s.rules, x, limitsOf(s), range);
    if (breaks & kBeyondLimits) raised |= kDriftBeyondLimits;
    if (breaks & kNineOnOneSide) raised |= kDriftNineOnOneSide;
    if (breaks & kSixTrending) raised |= kDriftSixTrending;
    if (breaks & kTwoOfThree) raised |= kDriftTwoOfThree;

    s.recentBrightness[s.lightNext] = figures.brightness;
    s.recentChroma[s.lightNext] = figures.chroma;
    s.lightNext = (s.lightNext + 1) % kDriftLightWindow;
    s.lightFilled = std::min(s.lightFilled + 1, kDriftLightWindow);
    double brightness = 0, chroma = 0;
    if (s.lightFilled == kDriftLightWindow) {
        averageLight(s, brightness, chroma);
        if (std::fabs(lightChange(brightness, s.refBrightness)) > kBrightnessLimit ||
            std::fabs(lightChange(chroma, s.refChroma)) > kChromaLimit)
            raised |= kDriftLight;
    }

    const unsigned fresh = raised & ~s.reasons;
    if (fresh == 0) return 0;
    if (s.reasons == 0) s.warnedAtCount = count;
    for (unsigned bit = 1; bit <= kDriftLight; bit <<= 1) {
        if (!(fresh & bit)) continue;
        const int i = reasonIndex(bit);
        s.reasonCount[i] = count;
        s.reasonMean[i] = x;
        switch (bit) {
        case kDriftBeyondLimits: s.reasonSide[i] = x < s.centre ? -1 : 1; break;
        case kDriftNineOnOneSide: s.reasonSide[i] = s.rules.side < 0 ? -1 : 1; break;
        case kDriftSixTrending: s.reasonSide[i] = s.rules.trend < 0 ? -1 : 1; break;
        case kDriftTwoOfThree: s.reasonSide[i] = s.rules.outer[0] < 0 ? -1 : 1; break;
        case kDriftLight:
            s.reasonSide[i] = 0;
            s.lightBrightness = brightness;
            s.lightChroma = chroma;
            break;
        }
    }
    s.reasons |= fresh;
    return fresh;
}

void driftAcknowledge(DriftWatchState& state) {
    state.reasons = 0;
    state.warnedAtCount = 0;
    for (int i = 0; i < kDriftReasonCount; ++i) {
        state.reasonCount[i] = 0;
        state.reasonMean[i] = 0;
        state.reasonSide[i] = 0;
    }
    state.lightBrightness = state.lightChroma = 0;
    clearRuns(state);
}

std::string driftRecordText(const DriftWatchState& s) {
    if (driftLearning(s)) return "学習中 " + std::to_string(s.learned) + "/" + std::to_string(kDriftLearnCount);
    if (s.reasons == 0) return "正常";
    std::string text;
    if (s.reasons & kDriftTrendReasons) text += "傾向注意（" + trendShortText(s) + "）";
    if (s.reasons & kDriftLight) text += "照明注意（" + lightShortText(s) + "）";
    return text;
}

std::string driftStateText(const DriftWatchState& s) {
    std::string text = kStateTag;
    putNumber(text, (long long)s.tolerance);
    putNumber(text, (long long)(s.baseline.known ? 1 : 0));
    putNumber(text, s.baseline.brightness);
    putNumber(text, s.baseline.chroma);
    putNumber(text, (long long)s.learned);
    for (double v : {s.meanSum, s.rangeSum, s.lastMean, s.brightnessSum, s.chromaSum, s.centre, s.learnedSigma,
                     s.sigma, s.refBrightness, s.refChroma})
        putNumber(text, v);
    putNumber(text, (long long)s.reasons);
    putNumber(text, (long long)s.warnedAtCount);
    for (int i = 0; i < kDriftReasonCount; ++i) {
        putNumber(text, (long long)s.reasonCount[i]);
        putNumber(text, s.reasonMean[i]);
        putNumber(text, (long long)s.reasonSide[i]);
    }
    putNumber(text, s.lightBrightness);
    putNumber(text, s.lightChroma);
    return text;
}

bool parseDriftState(const std::string& text, DriftWatchState& state) {
    constexpr long long kInt32Low = std::numeric_limits<std::int32_t>::min();
    constexpr long long kInt32High = std::numeric_limits<std::int32_t>::max();
    DriftWatchState s;
    Fields f(text);
    int known = 0;
    if (!f.tag(kStateTag) || !f.whole(s.tolerance, 0, kInt32High) || !f.whole(known, 0, 1) ||
        !f.number(s.baseline.brightness) || !f.number(s.baseline.chroma) || !f.whole(s.learned, 0, kDriftLearnCount))
        return false;
    s.baseline.known = known == 1;
    for (double* v : {&s.meanSum, &s.rangeSum, &s.lastMean, &s.brightnessSum, &s.chromaSum, &s.centre,
                      &s.learnedSigma, &s.sigma, &s.refBrightness, &s.refChroma})
        if (!f.number(*v)) return false;
    if (!f.whole(s.reasons, 0, kAllReasons) || !f.whole(s.warnedAtCount, kInt32Low, kInt32High)) return false;
    for (int i = 0; i < kDriftReasonCount; ++i)
        if (!f.whole(s.reasonCount[i], kInt32Low, kInt32High) || !f.number(s.reasonMean[i]) ||
            !f.whole(s.reasonSide[i], -1, 1))
            return false;
    if (!f.number(s.lightBrightness) || !f.number(s.lightChroma) || !f.end()) return false;
    // A learned chart judges with a sigma of at least the floor; reasons
    // come only after learning.
    if (s.learned == kDriftLearnCount ? !(s.sigma >= driftSigmaFloor(s.tolerance)) || s.learnedSigma < 0
                                      : s.reasons != 0)
        return false;
    state = s;
    return true;
}

std::string driftTitleMark(const DriftWatchState& s) {
    std::string mark;
    if (s.reasons & kDriftTrendReasons) mark += "［傾向注意］";
    if (s.reasons & kDriftLight) mark += "［照明注意］";
    return mark;
}

std::string driftReasonText(const DriftWatchState& s) {
    if (driftLearning(s))
        return "学習中です（" + std::to_string(s.learned) + " / " + std::to_string(kDriftLearnCount) +
               " 件）。\n学習が終わると、平均色相の傾向と照明の監視を始めます。";
    std::vector<std::string> lines;
    const auto no = [&](unsigned reason) { return "No." + std::to_string(s.reasonCount[reasonIndex(reason)]) + "："; };
    const auto side = [&](unsigned reason) { return s.reasonSide[reasonIndex(reason)]; };
    const ControlLimits l = limitsOf(s);
    if (s.reasons & kDriftBeyondLimits) {
        const int at = side(kDriftBeyondLimits);
        lines.push_back(no(kDriftBeyondLimits) + "平均色相 " + fixed(s.reasonMean[reasonIndex(kDriftBeyondLimits)], 2) +
                        " が管理限界（3σ、" + sideText(at) + " " + fixed(at < 0 ? l.lower : l.upper, 2) +
                        "）を超えました。");
    }
    if (s.reasons & kDriftNineOnOneSide)
        lines.push_back(no(kDriftNineOnOneSide) + "中心線より" + (side(kDriftNineOnOneSide) < 0 ? "下" : "上") +
                        "の点が 9 点続きました。");
    if (s.reasons & kDriftSixTrending)
        lines.push_back(no(kDriftSixTrending) + "平均色相が 6 点続けて" +
                        (side(kDriftSixTrending) < 0 ? "下がりました。" : "上がりました。"));
    if (s.reasons & kDriftTwoOfThree) {
        const int at = side(kDriftTwoOfThree);
        lines.push_back(no(kDriftTwoOfThree) + "3 点のうち 2 点が 2σ（" + sideText(at) + " " +
                        fixed(at < 0 ? l.lowerWarning : l.upperWarning, 2) + "）を超えました。");
    }
    if (s.reasons & kDriftLight) {
        const char* when = s.baseline.known ? "登録時" : "学習時";
        lines.push_back(no(kDriftLight) + "照明が変わりました。");
        lines.push_back("　明るさ " + fixed(s.lightBrightness, 1) + "（" + when + " " + fixed(s.refBrightness, 1) + "、" +
                        signedPercent(lightChange(s.lightBrightness, s.refBrightness)) + "）");
        lines.push_back("　彩度 " + fixed(s.lightChroma, 1) + "（" + when + " " + fixed(s.refChroma, 1) + "、" +
                        signedPercent(lightChange(s.lightChroma, s.refChroma)) + "）");
    }
    if (s.reasons == 0) lines.push_back("異常はありません。");
    lines.push_back("学習した中心 " + fixed(s.centre, 2) + "、σ " + fixed(s.sigma, 2) + "（最初の " +
                    std::to_string(kDriftLearnCount) + " 件から）");
    if (s.sigma > s.learnedSigma)
        lines.push_back("σ は許容差 " + std::to_string(s.tolerance) + " に対する下限です（学習値 " +
                        fixed(s.learnedSigma, 2) + "）。");
    if (s.reasons & kDriftTrendReasons) {
        lines.push_back("照明（ランプの劣化や汚れ、外光）、");
        lines.push_back("カメラの自動設定（露出・ゲイン・ホワイトバランス）、");
        lines.push_back("レンズの汚れを確かめてください。");
    } else if (s.reasons & kDriftLight) {
        lines.push_back("ランプ、外光（窓や天井の照明）、");
        lines.push_back("カメラの自動露出と自動ホワイトバランスを確かめてください。");
    }
    if (s.reasons != 0) lines.push_back("モデルの登録し直しは、部品が良品と確かな時だけにしてください。");
    std::string text;
    for (const std::string& line : lines) text += (text.empty() ? "" : "\n") + line;
    return text;
}

std::string teachAdviceText(const TeachAdvice& advice) {
    // Why, then what to do; short lines for the box.
    static const struct {
        unsigned concern;
        const char* text;
    } kConcernTexts[] = {
        {kTeachTooGrey,
         "・色が薄く、灰色に近い色です。\n"
         "　カメラのわずかな揺らぎでも色相が大きく動きます。\n"
         "　色のはっきりした所を囲むか、照明を明るくしてください。\n"},
        {kTeachTooDark,
         "・暗すぎます。\n"
         "　カメラの雑音で色相が揺れます。\n"
         "　照明を明るくするか、カメラの露出を上げてください。\n"},
        {kTeachClipped,
         "・色の値が 0 や 255 に張り付いた画素が多くあります。\n"
         "　その先の色の変化は色相に表れません。\n"
         "　カメラの露出・ゲインか、照明の明るさを調整してください。\n"},
        {kTeachTooSpread,
         "・領域の中で色がまちまちです（色の境目や模様）。\n"
         "　部品の位置が少しずれるだけで平均が動きます。\n"
         "　一色の所だけを囲むか、別の所を選んでください。\n"},
    };
    if (advice.concerns == 0) return std::string();
    std::string text = "この領域では、色相が安定しないおそれがあります。\n";
    for (const auto& c : kConcernTexts)
        if (advice.concerns & c.concern) text += std::string("\n") + c.text;
    text += "\n許容差の目安：" + std::to_string(advice.suggestedTolerance) + "（いまは " +
            std::to_string(advice.tolerance) + "）";
    return text;
}
