// What the drift watch keeps in [DriftWatch] of quorlin.ini, and the texts
// of the 診断 window. Portable: the Win32 half (drift_win32.cpp) reads and
// writes the section and shows these texts.
//
//   [DriftWatch]
//   Enabled=1        ; 0 (default): the program behaves as without the watch
//   OutputBit=1      ; 1: a latched warning is bit 3 of every code to port 1
//   Model=113,10,40,30,100,80,320,240|<the watch's state>   ; no type active
//   Type3=...|<state>                                       ; product type 3
//   TeachModel=113,10,40,30,100,80,320,240|<spread>,<brightness>,<chroma>,<clipped share>,<suggested tolerance>
//   TeachType3=...
//
// Each kept value starts with the fingerprint of the model it belongs to
// (hue, tolerance, region, frame size); a value whose fingerprint is not the
// loaded model's (the model changed some other way, a hand edit) is not used.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>

#include "app/settings.h"
#include "capture/model_record.h"
#include "drift/drift_watch.h"

constexpr const char* kDriftSection = "DriftWatch";

struct DriftSettings {
    bool enabled = false;
    bool outputBit = false;
};

// From the section's values (nothing: key missing); only 1 turns a choice on.
DriftSettings driftSettingsFrom(const std::optional<std::string>& enabled, const std::optional<std::string>& outputBit);
SettingsEntries driftSettingsEntries(const DriftSettings& settings);
// "使う、出力ビット 3 に出す" and the like, for the change history.
std::string driftSettingsText(const DriftSettings& settings);

// "113,10,40,30,100,80,320,240": hue, tolerance, left, top, width, height,
// frame width, frame height.
std::string modelFingerprint(std::int32_t modelHue, std::int32_t tolerance, const InspectionRegion& region,
                             std::int32_t frameWidth, std::int32_t frameHeight);
std::string modelFingerprint(const ModelRecord& model);

// "Model" with no product type active, "Type<n>" for type n; "TeachModel", "TeachType<n>".
std::string driftStateKey(int typeNumber);
std::string driftTeachKey(int typeNumber);

// "<fingerprint>|<payload>", and back: the payload when the value is there
// and belongs to the fingerprint.
std::string keptValue(const std::string& fingerprint, const std::string& payload);
std::optional<std::string> keptPayload(const std::optional<std::string>& value, const std::string& fingerprint);

// The figures of the region a model was taught on, and the advice on them.
struct TeachRecord {
    RegionFigures figures;  // the tally is not kept
    std::int32_t suggestedTolerance = 0;
};
std::string teachRecordText(const TeachRecord& teach);
bool parseTeachRecord(const std::string& text, TeachRecord& teach);

// The watch of one model as the section keeps it: its state when the value
// belongs to the model; otherwise learning starts again, with the model's
// tolerance, from the taught light when the teach figures belong to it
// (fresh then says so).
DriftWatchState keptDriftState(const std::optional<std::string>& stateValue,
                               const std::optional<TeachRecord>& teach, const std::string& fingerprint,
                               std::int32_t tolerance, bool* fresh = nullptr);

// The watches met in this run: the one in use, and the others (the plain
// model's, other product types') as they were left, so that a changeover
// back and forth goes on with each one's learning instead of starting again.
struct DriftSlot {
    bool loaded = false;
    int type = 0;  // 0: the plain model
    std::string fingerprint;
    std::int32_t tolerance = 0;
    DriftWatchState state;
    std::optional<TeachRecord> teach;
    std::optional<RegionFigures> last;  // the last inspection's figures
};
struct DriftWatches {
    DriftSlot current;
    std::map<int, DriftSlot> parked;
};

// A value of [DriftWatch], or nothing.
using DriftValueReader = std::function<std::optional<std::string>(const std::string& key)>;

// Makes the watch of `type` for the model of `fingerprint` the one in use;
// true when it is another than before. Reads only for a watch not met in
// this run, or whose model changed: its kept state and teach figures (a
// type without its own takes the plain model's when they name the same
// model).
bool useDriftWatch(DriftWatches& watches, int type, const std::string& fingerprint, std::int32_t tolerance,
                   const DriftValueReader& read);
// After a store the file took: the new model's watch for `type`, learning
// from the light it was taught under.
void useStoredDriftWatch(DriftWatches& watches, int type, const std::string& fingerprint, std::int32_t tolerance,
                         const TeachRecord& teach);
// What keeps the watch in use: its state, and its teach figures when asked.
SettingsEntries keptDriftEntries(const DriftSlot& slot, bool withTeach);

// Bit 3 while the watch warns, when it may: the watch on, OutputBit=1.
std::uint8_t driftWarningBits(const DriftSettings& settings, const DriftWatchState& state);

// --- The 診断 window ------------------------------------------------------------

// "使っていません", "モデルが登録されていません", "学習中（12 / 50 件）", "監視中", "警告中".
std::string driftStateLabel(bool enabled, bool modelLoaded, const DriftWatchState& state);
// "中心 113.02　σ 0.41", or that learning has not ended.
std::string driftLimitsText(bool learning, double centre, double sigma);
// The figures and the suggested tolerance, or that none are known.
std::string teachFiguresText(const std::optional<TeachRecord>& teach, std::int32_t tolerance);
// The light of the last inspection against the light taught.
std::string driftLightText(const DriftBaseline& baseline, const std::optional<RegionFigures>& last);
// The acknowledgement in the change history: what was latched, since which No.
std::string driftWarningSummary(const DriftWatchState& state);
