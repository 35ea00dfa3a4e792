// Placeholder core of the drift watch, so that everything around it can be
// built and tried: learning over kDriftLearnCount inspections, then a 3-sigma
// check of the mean and of the region's light, latched until acknowledged.
// The real core (control chart rules, teach advice) takes its place.
#include "drift/drift_watch.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <vector>

const std::int32_t kDriftLearnCount = 40;

namespace {

// The light counts as moved when it is this share away from its baseline.
constexpr double kLightShare = 0.15;
// A sigma below this (a still scene) would warn on every rounding step.
constexpr double kSigmaFloor = 0.05;

std::string number(double value) {
    char buf[64];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value);
    return ec == std::errc() ? std::string(buf, end) : std::string("0");
}

bool readNumber(const std::string& text, double& value) {
    if (text.empty()) return false;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    return ec == std::errc() && end == text.data() + text.size() && std::isfinite(value);
}

}  // namespace

TeachAdvice adviseTeach(const RegionFigures& figures, std::int32_t tolerance) {
    TeachAdvice advice;
    if (figures.chroma < 20) advice.concerns |= kTeachTooGrey;
    if (figures.brightness < 40) advice.concerns |= kTeachTooDark;
    if (figures.clippedShare > 0.05) advice.concerns |= kTeachClipped;
    if (3 * figures.hueSpread > tolerance) advice.concerns |= kTeachTooSpread;
    const double suggested = std::ceil(3 * figures.hueSpread);
    advice.suggestedTolerance = std::int32_t(suggested < 1 ? 1 : suggested > 50 ? 50 : suggested);
    return advice;
}

void driftStartLearning(DriftWatchState& state, const DriftBaseline& baseline, std::int32_t) {
    state = DriftWatchState{};
    state.baseline = baseline;
}

bool driftLearning(const DriftWatchState& state) { return state.learned < kDriftLearnCount; }

unsigned driftAddInspection(DriftWatchState& state, float mean, const RegionFigures& figures, std::int32_t count) {
    if (!std::isfinite(mean)) return 0;
    if (driftLearning(state)) {
        state.sum += mean;
        state.sumSquares += double(mean) * mean;
        state.brightnessSum += figures.brightness;
        state.chromaSum += figures.chroma;
        if (++state.learned == kDriftLearnCount) {
            const double n = kDriftLearnCount;
            state.centre = state.sum / n;
            const double variance = state.sumSquares / n - state.centre * state.centre;
            state.sigma = std::sqrt(variance > 0 ? variance : 0);
            if (state.sigma < kSigmaFloor) state.sigma = kSigmaFloor;
            if (!state.baseline.known) state.baseline = DriftBaseline{true, state.brightnessSum / n, state.chromaSum / n};
        }
        return 0;
    }
    unsigned raised = 0;
    if (std::fabs(mean - state.centre) > 3 * state.sigma) raised |= kDriftBeyondLimits;
    const auto moved = [](double now, double then) { return std::fabs(now - then) > kLightShare * (then > 1 ? then : 1); };
    if (moved(figures.brightness, state.baseline.brightness) || moved(figures.chroma, state.baseline.chroma))
        raised |= kDriftLight;
    const unsigned fresh = raised & ~state.reasons;
    if (fresh != 0) {
        if (state.reasons == 0) state.warnedAtCount = count;
        state.reasons |= fresh;
    }
    return fresh;
}

void driftAcknowledge(DriftWatchState& state) {
    state.reasons = 0;
    state.warnedAtCount = 0;
}

std::string driftRecordText(const DriftWatchState& state) {
    if (driftLearning(state)) return "学習中 " + std::to_string(state.learned) + "/" + std::to_string(kDriftLearnCount);
    if (state.reasons != 0) return "警告 " + driftTitleMark(state);
    return "監視中";
}

std::string driftStateText(const DriftWatchState& s) {
    const double fields[] = {s.baseline.known ? 1.0 : 0.0, s.baseline.brightness, s.baseline.chroma, double(s.learned),
                             double(s.reasons), double(s.warnedAtCount), s.sum, s.sumSquares, s.brightnessSum,
                             s.chromaSum, s.centre, s.sigma};
    std::string text = "P1";
    for (double f : fields) text += "," + number(f);
    return text;
}

bool parseDriftState(const std::string& text, DriftWatchState& state) {
    std::vector<double> f;
    std::size_t at = text.find(',');
    if (text.substr(0, at) != "P1") return false;
    while (at != std::string::npos) {
        const std::size_t next = text.find(',', at + 1);
        double value = 0;
        if (!readNumber(text.substr(at + 1, next == std::string::npos ? std::string::npos : next - at - 1), value))
            return false;
        f.push_back(value);
        at = next;
    }
    if (f.size() != 12 || f[3] < 0 || f[3] > kDriftLearnCount) return false;
    DriftWatchState s;
    s.baseline = DriftBaseline{f[0] != 0, f[1], f[2]};
    s.learned = std::int32_t(f[3]);
    s.reasons = unsigned(f[4]) & (kDriftTrendReasons | kDriftLight);
    s.warnedAtCount = std::int32_t(f[5]);
    s.sum = f[6];
    s.sumSquares = f[7];
    s.brightnessSum = f[8];
    s.chromaSum = f[9];
    s.centre = f[10];
    s.sigma = f[11];
    state = s;
    return true;
}

std::string driftTitleMark(const DriftWatchState& state) {
    std::string mark;
    if ((state.reasons & kDriftTrendReasons) != 0) mark += "［傾向注意］";
    if ((state.reasons & kDriftLight) != 0) mark += "［照明注意］";
    return mark;
}

std::string driftReasonText(const DriftWatchState& state) {
    std::string text;
    if ((state.reasons & kDriftTrendReasons) != 0)
        text += "色相が学習した範囲（中心 ±3σ）を外れました。部品や照明に変化がないか確かめてください。\n";
    if ((state.reasons & kDriftLight) != 0)
        text += "検査枠の明るさか色の濃さが登録時から変わりました。照明とカメラの設定を確かめてください。\n";
    if (!text.empty()) text.pop_back();
    return text;
}

std::string teachAdviceText(const TeachAdvice& advice) {
    std::string text;
    if ((advice.concerns & kTeachTooGrey) != 0) text += "検査枠の色が薄く、色相が安定しません。色のはっきりした所を選んでください。\n";
    if ((advice.concerns & kTeachTooDark) != 0) text += "検査枠が暗すぎます。照明を明るくしてください。\n";
    if ((advice.concerns & kTeachClipped) != 0) text += "検査枠の色が飽和しています。明るさか露出を下げてください。\n";
    if ((advice.concerns & kTeachTooSpread) != 0)
        text += "検査枠の色相のばらつきが許容差に比べて大きすぎます（推奨 " +
                std::to_string(advice.suggestedTolerance) + " 以上）。色の混ざらない所を選んでください。\n";
    if (!text.empty()) text.pop_back();
    return text;
}
