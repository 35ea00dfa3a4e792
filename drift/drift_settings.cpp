/*
 * Turns the drift watch's settings, learned states and teach figures into key/value text and back,
 * keeps one watch in use per run with the others parked by product type, and builds the Japanese
 * texts that show them. Kept values carry a model fingerprint in front, and a value is used only
 * when that prefix equals the loaded model's. A changeover first looks among the parked watches,
 * then reads through the caller's reader, and otherwise starts learning afresh. Writing is left to
 * the caller, which receives entries.
 */
#include "drift/drift_settings.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <vector>

#include "io/io_signal.h"

namespace {

bool isOn(const std::optional<std::string>& value) { return value && settingValueToInt(*value, 0) == 1; }

// Without a precision argument, to_chars writes the fewest digits that from_chars reads back as
// the same double, so a teach record survives save and load unchanged.
std::string shortest(double value) {
    char buf[64];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value);
    return ec == std::errc() ? std::string(buf, end) : std::string("0");
}

// The whole token must be one finite number: "", "1.5x", "inf" and "nan" fail. On failure value
// may already have been overwritten, so use it only after true.
bool readNumber(const std::string& text, double& value) {
    if (text.empty()) return false;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    return ec == std::errc() && end == text.data() + text.size() && std::isfinite(value);
}

std::string fixed(double value, int digits) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.*f", digits, value);
    return buf;
}

std::string typeKey(const char* prefix, int typeNumber) {
    return std::string(prefix) + (typeNumber > 0 ? "Type" + std::to_string(typeNumber) : std::string("Model"));
}

}  // namespace

DriftSettings driftSettingsFrom(const std::optional<std::string>& enabled, const std::optional<std::string>& outputBit) {
    return DriftSettings{isOn(enabled), isOn(outputBit)};
}

SettingsEntries driftSettingsEntries(const DriftSettings& s) {
    return {{"Enabled", s.enabled ? "1" : "0"}, {"OutputBit", s.outputBit ? "1" : "0"}};
}

std::string driftSettingsText(const DriftSettings& s) {
    return std::string(s.enabled ? "使う" : "使わない") + "、出力ビット 3 に" + (s.outputBit ? "出す" : "出さない");
}

// The order of the numbers is part of the kept format: changing it makes every value already
// stored fail to match, and each model learns again. Tolerance is included, so changing it alone
// also starts a new watch.
std::string modelFingerprint(std::int32_t modelHue, std::int32_t tolerance, const InspectionRegion& region,
                             std::int32_t frameWidth, std::int32_t frameHeight) {
    std::string text;
    for (std::int32_t v : {modelHue, tolerance, region.left, region.top, region.width, region.height, frameWidth,
                           frameHeight}) {
        if (!text.empty()) text += ',';
        text += decimalText(v);
    }
    return text;
}

std::string modelFingerprint(const ModelRecord& model) {
    return modelFingerprint(model.modelHue, model.tolerance, model.region, model.storedCaptureWidth,
                            model.storedCaptureHeight);
}

std::string driftStateKey(int typeNumber) { return typeKey("", typeNumber); }
std::string driftTeachKey(int typeNumber) { return typeKey("Teach", typeNumber); }

std::string keptValue(const std::string& fingerprint, const std::string& payload) { return fingerprint + "|" + payload; }

// Splits at the first bar, which works because a fingerprint holds only numbers and commas. The
// whole prefix must match: "113,100|x" is refused for fingerprint "113,10". An empty payload comes
// back as an empty string, not as nothing, and is left to the parsers to refuse.
std::optional<std::string> keptPayload(const std::optional<std::string>& value, const std::string& fingerprint) {
    if (!value) return std::nullopt;
    const std::size_t bar = value->find('|');
    if (bar == std::string::npos || value->compare(0, bar, fingerprint) != 0 || bar != fingerprint.size())
        return std::nullopt;
    return value->substr(bar + 1);
}

std::string teachRecordText(const TeachRecord& t) {
    return shortest(t.figures.hueSpread) + "," + shortest(t.figures.brightness) + "," + shortest(t.figures.chroma) +
           "," + shortest(t.figures.clippedShare) + "," + decimalText(t.suggestedTolerance);
}

// Fills teach only when the whole record is valid; otherwise it stays untouched. A trailing comma
// leaves an empty last token, which readNumber refuses.
bool parseTeachRecord(const std::string& text, TeachRecord& teach) {
    std::vector<double> f;
    std::size_t at = 0;
    for (;;) {
        const std::size_t comma = text.find(',', at);
        double value = 0;
        if (!readNumber(text.substr(at, comma == std::string::npos ? std::string::npos : comma - at), value))
            return false;
        f.push_back(value);
        if (comma == std::string::npos) break;
        at = comma + 1;
    }
    // The count is tested first, so the indexes after it exist. The tolerance must be whole and at
    // most 50, the same cap adviseTeach puts on its suggestion; raising that cap alone would make
    // saved records unreadable here.
    if (f.size() != 5 || f[0] < 0 || f[1] < 0 || f[1] > 255 || f[2] < 0 || f[2] > 255 || f[3] < 0 || f[3] > 1 ||
        f[4] < 0 || f[4] > 50 || f[4] != std::floor(f[4]))
        return false;
    TeachRecord t;
    t.figures.hueSpread = f[0];
    t.figures.brightness = f[1];
    t.figures.chroma = f[2];
    t.figures.clippedShare = f[3];
    t.suggestedTolerance = std::int32_t(f[4]);
    teach = t;
    return true;
}

DriftWatchState keptDriftState(const std::optional<std::string>& stateValue, const std::optional<TeachRecord>& teach,
                               const std::string& fingerprint, std::int32_t tolerance, bool* fresh) {
    DriftWatchState state;
    if (const std::optional<std::string> payload = keptPayload(stateValue, fingerprint)) {
        if (parseDriftState(*payload, state)) {
            if (fresh != nullptr) *fresh = false;
            return state;
        }
    }
    // With no teach figures the baseline stays as constructed, and the light reference then comes
    // from the average of the learning inspections.
    DriftBaseline baseline;
    if (teach) baseline = DriftBaseline{true, teach->figures.brightness, teach->figures.chroma};
    driftStartLearning(state, baseline, tolerance);
    if (fresh != nullptr) *fresh = true;
    return state;
}

bool useDriftWatch(DriftWatches& w, int type, const std::string& fingerprint, std::int32_t tolerance,
                   const DriftValueReader& read) {
    DriftSlot& slot = w.current;
    // Tolerance needs no comparison of its own, being the second number of the fingerprint.
    if (slot.loaded && slot.type == type && slot.fingerprint == fingerprint) return false;
    // Parking comes before the lookup so that a changed model of the same type is caught: type 3's
    // old slot goes to parked[3], is found just below with another fingerprint, and is erased.
    if (slot.loaded) w.parked[slot.type] = slot;
    const auto met = w.parked.find(type);
    if (met != w.parked.end()) {
        const bool same = met->second.fingerprint == fingerprint;
        if (same) slot = met->second;
        // Erased whether or not it matched, so a type is never both in use and parked. The
        // comparison and the copy have to come first, as erasing invalidates met.
        w.parked.erase(met);
        if (same) return true;
    }
    slot = DriftSlot{};
    slot.loaded = true;
    slot.type = type;
    slot.fingerprint = fingerprint;
    slot.tolerance = tolerance;
    // Type 3 tries TeachType3, then TeachModel; type 0 stops after its single key. The fingerprint
    // check applies to both, so the plain model's figures serve only an identical model.
    for (int from : {type, 0}) {
        TeachRecord teach;
        const std::optional<std::string> payload = keptPayload(read(driftTeachKey(from)), fingerprint);
        if (payload && parseTeachRecord(*payload, teach)) {
            slot.teach = teach;
            break;
        }
        if (from == 0) break;
    }
    // Learning is kept only once it has ended: a restart in the middle of
    // it finds the state of the store (or of an earlier end) and learns again.
    slot.state = keptDriftState(read(driftStateKey(type)), slot.teach, fingerprint, tolerance);
    return true;
}

void useStoredDriftWatch(DriftWatches& w, int type, const std::string& fingerprint, std::int32_t tolerance,
                         const TeachRecord& teach) {
    if (w.current.loaded) w.parked[w.current.type] = w.current;
    // Must follow the parking above: if the watch in use was of this type, its old learning is
    // dropped here, while another type's stays parked.
    w.parked.erase(type);
    DriftSlot& slot = w.current;
    slot = DriftSlot{};
    slot.loaded = true;
    slot.type = type;
    slot.fingerprint = fingerprint;
    slot.tolerance = tolerance;
    slot.teach = teach;
    // teachRecordText does not write the tally, so it is emptied here too and the slot holds just
    // what a later read could restore.
    slot.teach->figures.tally = HueTally{0.0f, 0};
    driftStartLearning(slot.state, DriftBaseline{true, teach.figures.brightness, teach.figures.chroma}, tolerance);
}

// The teach key uses the slot's own type, so figures taken over from the plain model are written
// under TeachType3 when type 3 is in use.
SettingsEntries keptDriftEntries(const DriftSlot& slot, bool withTeach) {
    SettingsEntries entries{{driftStateKey(slot.type), keptValue(slot.fingerprint, driftStateText(slot.state))}};
    if (withTeach && slot.teach)
        entries.push_back({driftTeachKey(slot.type), keptValue(slot.fingerprint, teachRecordText(*slot.teach))});
    return entries;
}

// Reasons stay latched until driftAcknowledge clears them, so the bit stays up even after later
// inspections return to normal.
std::uint8_t driftWarningBits(const DriftSettings& settings, const DriftWatchState& state) {
    return settings.enabled && settings.outputBit && state.reasons != 0 ? kWarningBit : 0;
}

// The order of the tests decides the label: a watch that is off says so even with a warning
// latched, and learning comes before the warning because reasons arise only after it.
std::string driftStateLabel(bool enabled, bool modelLoaded, const DriftWatchState& state) {
    if (!enabled) return "使っていません";
    if (!modelLoaded) return "モデルが登録されていません";
    if (driftLearning(state))
        return "学習中（" + decimalText(state.learned) + " / " + decimalText(kDriftLearnCount) + " 件）";
    if (state.reasons != 0) return "警告中（No. " + decimalText(state.warnedAtCount) + " から）";
    return "監視中";
}

std::string driftLimitsText(bool learning, double centre, double sigma) {
    if (learning) return "学習が終わると表示します";
    return "中心 " + fixed(centre, 2) + "　σ " + fixed(sigma, 2);
}

std::string teachFiguresText(const std::optional<TeachRecord>& teach, std::int32_t tolerance) {
    if (!teach) return "登録時の値はありません（傾向監視を使う前に登録されたモデルです）";
    // clippedShare is a fraction from 0 to 1, so 0.034 is shown as 3.4%.
    const RegionFigures& f = teach->figures;
    return "色相のばらつき " + fixed(f.hueSpread, 2) + "　明るさ " + fixed(f.brightness, 1) + "　色の濃さ " +
           fixed(f.chroma, 1) + "　飽和 " + fixed(100 * f.clippedShare, 1) + "%\n許容差の目安 " +
           decimalText(teach->suggestedTolerance) + "（いまは " + decimalText(tolerance) + "）";
}

// Shows the last inspection alone, whereas the light warning judges an average over
// kDriftLightWindow inspections; the two can disagree for a while. The taught figure is left out
// when the baseline is not known.
std::string driftLightText(const DriftBaseline& baseline, const std::optional<RegionFigures>& last) {
    if (!last) return "まだ検査していません";
    const auto then = [&](double taught) { return baseline.known ? "　登録時 " + fixed(taught, 1) : std::string(); };
    return "明るさ　いま " + fixed(last->brightness, 1) + then(baseline.brightness) + "\n色の濃さ　いま " +
           fixed(last->chroma, 1) + then(baseline.chroma);
}

// Take this text before driftAcknowledge, which zeroes both the reasons and the starting number;
// afterwards it can only say there is no warning.
std::string driftWarningSummary(const DriftWatchState& state) {
    if (state.reasons == 0) return "警告なし";
    return driftTitleMark(state) + "（No. " + decimalText(state.warnedAtCount) + " から）";
}
