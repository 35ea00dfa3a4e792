/*
 * Puts the drift watch between the inspection and the keeper of the verdicts: watchingSink
 * receives each verdict, feeds good parts to the watch of the model in use and passes the verdict
 * on with the watch's record text. One slot, shared by the verdict path, the teach check and the
 * modal window, holds that watch; the others are parked by product type. Whoever changes the slot
 * or the settings calls showWarning afterwards, so that title mark and output bit follow.
 * attachDriftToMainWindow must run first, as the pointers it sets are used without a check, and
 * startDriftWatch then reads the settings.
 */
#include "drift/drift_win32.h"

#include <optional>
#include <string>

#include "app/change_sink.h"
#include "app/controls_win32.h"
#include "app/event_layer_win32.h"
#include "app/main_window_port_win32.h"
#include "app/settings.h"
#include "app/text_win32.h"
#include "capture/video_format.h"
#include "drift/drift_controls.h"
#include "drift/drift_settings.h"
#include "io/io_win32.h"
#include "lock/admin_lock_win32.h"

namespace {

MainWindowPort* mainPort = nullptr;
const CaptureState* capture = nullptr;
TypeSwitcher* types = nullptr;
VerdictSink* nextSink = nullptr;

DriftSettings settings;

// The current watch plus those parked under their type number, so a changeover and back need not
// lose what was learned.
DriftWatches watches;
// The watch in use.
DriftSlot& slot = watches.current;
// The mark last sent to the main window, empty at first; showWarning compares with it and calls
// the window only on a change.
std::string shownMark;

const DriftValueReader sectionReader = [](const std::string& key) { return readSectionValue(kDriftSection, key); };

// True when the slot went over to another watch, which verdictShown takes as a reason to show the
// warning again.
bool useModel(int type, const std::string& fingerprint, std::int32_t tolerance) {
    return useDriftWatch(watches, type, fingerprint, tolerance, sectionReader);
}

// With no stored model the slot is parked and emptied. Its loaded flag is then false, which makes
// showWarning clear the mark and keepSlot write nothing.
void useModelInUse() {
    if (modelIsStored(capture->model))
        useModel(types->activeType(), modelFingerprint(capture->model), capture->model.tolerance);
    else if (slot.loaded) {
        // Copy before the reset: slot refers to watches.current, so the next line wipes the only
        // other copy.
        watches.parked[slot.type] = slot;
        slot = DriftSlot{};
    }
}

// Written only when something lasting changed: learning ended, a new
// warning, an acknowledgement, a store. A failed write is not shown: the
// next start learns again.
void keepSlot(bool withTeach) {
    if (slot.loaded) writeSectionSettings(kDriftSection, keptDriftEntries(slot, withTeach));
}

// The title mark and bit 3 as the watch stands; nothing while it is off and
// never was on.
void showWarning() {
    const bool watching = settings.enabled && slot.loaded;
    const std::string mark = watching ? driftTitleMark(slot.state) : std::string();
    if (mark != shownMark) {
        shownMark = mark;
        mainPort->setTitleMark(MainWindowPort::TitleMarkSlot::Drift, mark);
    }
    // Sent on each call, unlike the mark. With the watch off or no watch loaded it is false, so
    // switching off also drops the bit.
    setIoWarning(watching && driftWarningBits(settings, slot.state) != 0);
}

// Type 3 gives "品種 3 " with a trailing space, ready to stand before the summary; type 0 or below
// gives nothing.
std::string typeText(int type) { return type > 0 ? "品種 " + decimalText(type) + " " : std::string(); }

// --- The 診断 window -------------------------------------------------------------

const wchar_t* const driftWindowClass = L"QuorlinDriftWindow";
const int clientWidth = 560;
const int clientHeight = 460;

const ControlSpec driftControlSpecs[] = {
    {DriftStateLabelId, L"STATIC", SS_RIGHT, 0, 10, 14, 90, 18, L"状態"},
    {DriftStateFieldId, L"STATIC", SS_LEFT | SS_SUNKEN | SS_NOPREFIX, 0, 106, 12, 444, 20, L""},
    {DriftLimitsLabelId, L"STATIC", SS_RIGHT, 0, 10, 40, 90, 18, L"学習した範囲"},
    {DriftLimitsFieldId, L"STATIC", SS_LEFT | SS_SUNKEN | SS_NOPREFIX, 0, 106, 38, 444, 20, L""},
    {DriftTeachLabelId, L"STATIC", SS_RIGHT, 0, 10, 66, 90, 18, L"登録時の値"},
    {DriftTeachFieldId, L"STATIC", SS_LEFT | SS_SUNKEN | SS_NOPREFIX, 0, 106, 64, 444, 36, L""},
    {DriftLightLabelId, L"STATIC", SS_RIGHT, 0, 10, 108, 90, 18, L"照明"},
    {DriftLightFieldId, L"STATIC", SS_LEFT | SS_SUNKEN | SS_NOPREFIX, 0, 106, 106, 444, 36, L""},
    {DriftReasonLabelId, L"STATIC", SS_RIGHT, 0, 10, 150, 90, 18, L"警告"},
    // Room for every rule, the light and what to do at once.
    {DriftReasonFieldId, L"STATIC", SS_LEFT | SS_SUNKEN | SS_NOPREFIX, 0, 106, 148, 444, 196, L""},
    {DriftAcknowledgeButtonId, L"BUTTON", BS_PUSHBUTTON | WS_TABSTOP, 0, 480, 350, 70, 26, L"確認"},
    {DriftEnableCheckId, L"BUTTON", BS_AUTOCHECKBOX | WS_TABSTOP, 0, 10, 354, 360, 20, L"傾向監視を使う"},
    {DriftOutputCheckId, L"BUTTON", BS_AUTOCHECKBOX | WS_TABSTOP, 0, 10, 380, 360, 20, L"警告を出力ビット3に出す"},
    {DriftCloseButtonId, L"BUTTON", BS_PUSHBUTTON | WS_TABSTOP, 0, 480, 422, 70, 28, L"閉じる"},
};

struct DriftWindow {
    HWND window = nullptr;
    // Looking needs no password; one entry allows changes until the window closes.
    bool unlocked = false;
};
// Points at the DriftWindow on runDriftWindow's stack while that window is open, else null;
// refreshWindow relies on this to know whether there is anything to update.
DriftWindow* openWindow = nullptr;

// Sets the text only when it differs, since this runs after each verdict while the window is open
// and unchanged fields would be redrawn each time.
void setField(HWND window, int id, const std::string& text) {
    if (controlTextUtf8(window, id) != text) setWindowTextUtf8(GetDlgItem(window, id), text);
}

// Fills the whole window from the settings and the slot, so it also serves to undo a check box
// click that was refused or could not be saved.
void showContents(const DriftWindow& w) {
    const bool watching = settings.enabled && slot.loaded;
    const bool learning = driftLearning(slot.state);
    setField(w.window, DriftStateFieldId, driftStateLabel(settings.enabled, slot.loaded, slot.state));
    setField(w.window, DriftLimitsFieldId,
             watching ? driftLimitsText(learning, slot.state.centre, slot.state.sigma) : std::string());
    setField(w.window, DriftTeachFieldId, watching ? teachFiguresText(slot.teach, slot.tolerance) : std::string());
    setField(w.window, DriftLightFieldId, watching ? driftLightText(slot.state.baseline, slot.last) : std::string());
    const std::string reasons = watching && slot.state.reasons != 0 ? driftReasonText(slot.state) : std::string();
    setField(w.window, DriftReasonFieldId, watching ? (reasons.empty() ? std::string("なし") : reasons) : std::string());
    EnableWindow(GetDlgItem(w.window, DriftAcknowledgeButtonId), watching && slot.state.reasons != 0 ? TRUE : FALSE);
    CheckDlgButton(w.window, DriftEnableCheckId, settings.enabled ? BST_CHECKED : BST_UNCHECKED);
    CheckDlgButton(w.window, DriftOutputCheckId, settings.outputBit ? BST_CHECKED : BST_UNCHECKED);
    EnableWindow(GetDlgItem(w.window, DriftOutputCheckId), settings.enabled ? TRUE : FALSE);
}

void refreshWindow() {
    if (openWindow != nullptr) showContents(*openWindow);
}

void acknowledge(DriftWindow& w) {
    if (!settings.enabled || !slot.loaded || slot.state.reasons == 0) return;
    // Taken before the acknowledgement, which clears the reasons this summary is made from.
    const std::string was = typeText(slot.type) + driftWarningSummary(slot.state);
    driftAcknowledge(slot.state);
    keepSlot(false);
    showWarning();
    ChangeNote note{"傾向監視の確認", was, "確認済み"};
    note.keep = true;
    noteChange(note);
    showContents(w);
}

// The click has already flipped the check box, so the boxes hold the wish and settings the present
// state. The order is: unlock, write the file, then adopt; a refusal or a failed write leaves
// settings untouched and showContents puts the boxes back.
void changeSettings(DriftWindow& w) {
    DriftSettings wanted;
    wanted.enabled = IsDlgButtonChecked(w.window, DriftEnableCheckId) == BST_CHECKED;
    wanted.outputBit = IsDlgButtonChecked(w.window, DriftOutputCheckId) == BST_CHECKED;
    if (wanted.enabled == settings.enabled && wanted.outputBit == settings.outputBit) return;
    if (!w.unlocked) w.unlocked = unlockFor("傾向監視の設定");
    if (!w.unlocked) {
        // A refused click leaves the check boxes as the file holds them.
        showContents(w);
        return;
    }
    const SettingsFileStatus status = writeSectionSettings(kDriftSection, driftSettingsEntries(wanted));
    if (!status.ok()) {
        std::string text = "傾向監視の設定を保存できませんでした。\n設定ファイル：";
        text += settingsPath().empty() ? std::string("（なし）") : settingsPath();
        text += "\n理由：" + settingsFaultReason(status);
        mainPort->showErrorBox(wideFromUtf8(text));
        showContents(w);
        return;
    }
    // Built before settings is overwritten, as it needs the old values for its "before" text.
    ChangeNote note{"傾向監視の設定", driftSettingsText(settings), driftSettingsText(wanted)};
    note.keep = true;
    settings = wanted;
    // While the watch was off, verdicts went past it without choosing a model, so the slot may
    // belong to an earlier one.
    if (settings.enabled) useModelInUse();
    showWarning();
    noteChange(note);
    showContents(w);
}

void runDriftEventLoop(DriftWindow& w) {
    for (;;) {
        switch (waitWindowCommand(w.window)) {
        case WindowCloseRequest:
        case DriftCloseButtonId: return;
        case DriftAcknowledgeButtonId: acknowledge(w); break;
        case DriftEnableCheckId:
        case DriftOutputCheckId: changeSettings(w); break;
        default: break;
        }
    }
}

// --- Verdicts ---------------------------------------------------------------------

struct WatchingSink final : VerdictSink {
    void verdictShown(const VerdictFacts& facts, const FrameBuffer& frame) override {
        if (!settings.enabled) {
            nextSink->verdictShown(facts, frame);
            return;
        }
        // Another type (a changeover) or another model: its own watch.
        const bool switched = useModel(
            facts.typeNumber,
            modelFingerprint(facts.modelHue, facts.tolerance, facts.region, facts.frameWidth, facts.frameHeight),
            facts.tolerance);
        // Read after useModel, which may have brought in another watch, and before the inspection
        // is added, so that the end of learning shows as a change from true to false.
        const bool wasLearning = driftLearning(slot.state);
        // The watch reads good parts only: an NG part is flagged by its own
        // verdict (a wrong-colour part would break 3 sigma at once), and one
        // among the learned parts would widen the limits for good.
        const bool good = facts.verdict == Verdict::Ok;
        const unsigned fresh = good ? driftAddInspection(slot.state, facts.mean, facts.figures, facts.count) : 0;
        if (good) slot.last = facts.figures;
        if (switched || fresh != 0) showWarning();
        // The facts arrive const, so the record text goes into a copy; verdict and figures are
        // passed on as they came.
        VerdictFacts watched = facts;
        watched.driftText = driftRecordText(slot.state);
        nextSink->verdictShown(watched, frame);
        // Saves on a new warning or on the inspection that completes learning, not per part. An NG
        // part adds nothing and so cannot trigger a write.
        if (fresh != 0 || (wasLearning && !driftLearning(slot.state))) keepSlot(false);
        refreshWindow();
    }
};

WatchingSink watchingSink;

}  // namespace

void attachDriftToMainWindow(MainWindowPort& port, const CaptureState& state, TypeSwitcher& typeSwitcher,
                             VerdictSink& next) {
    mainPort = &port;
    capture = &state;
    types = &typeSwitcher;
    nextSink = &next;
}

VerdictSink& driftVerdictSink() { return watchingSink; }

void startDriftWatch() {
    settings = driftSettingsFrom(readSectionValue(kDriftSection, "Enabled"), readSectionValue(kDriftSection, "OutputBit"));
    refreshDriftWatch();
}

void refreshDriftWatch() {
    if (!settings.enabled) return;
    useModelInUse();
    showWarning();
    refreshWindow();
}

// True means go on with the store, also when nothing could be measured; check.measured then stays
// false and driftModelStored leaves the watch alone.
bool driftTeachMayStore(HWND owner, const FrameBuffer& frame, const InspectionRegion& region, std::int32_t tolerance,
                        TeachCheck& check) {
    check = TeachCheck{};
    if (!settings.enabled || frame.pixels == nullptr || !regionInsideFrame(region, frame.width, frame.height))
        return true;
    check.measured = true;
    check.figures = measureRegion(frame, region);
    check.advice = adviseTeach(check.figures, tolerance);
    if (check.advice.concerns == 0) return true;
    const std::string text = teachAdviceText(check.advice) + "\n\nこのまま登録しますか？";
    // "No" is the default button, so a stray Enter does not store a doubtful model.
    return MessageBoxW(owner, wideFromUtf8(text).c_str(), L"ソルベナ",
                       MB_YESNO | MB_ICONWARNING | MB_DEFBUTTON2 | MB_TASKMODAL) == IDYES;
}

void driftModelStored(const TeachCheck& check) {
    if (!settings.enabled || !check.measured) return;
    // The record is read back, so the fingerprint and tolerance come from the model as stored
    // rather than from the window's inputs.
    const ModelRecord stored = loadModelRecord();
    TeachRecord teach;
    teach.figures = check.figures;
    teach.suggestedTolerance = check.advice.suggestedTolerance;
    useStoredDriftWatch(watches, types->activeType(), modelFingerprint(stored), stored.tolerance, teach);
    keepSlot(true);
    showWarning();
}

void runDriftWindow() {
    EnableWindow(mainPort->window(), FALSE);
    DriftWindow w;
    w.window = createSettingsWindow(mainPort->window(), driftWindowClass, DriftWindowTitle, driftControlSpecs,
                                    clientWidth, clientHeight);
    if (w.window == nullptr) {
        EnableWindow(mainPort->window(), TRUE);
        return;
    }
    openWindow = &w;
    showContents(w);
    ShowWindow(w.window, SW_SHOW);
    runDriftEventLoop(w);
    // Cleared before the window is destroyed and w goes out of scope, so a later verdict cannot
    // refresh through a dangling pointer.
    openWindow = nullptr;
    // The main window is enabled before the modal one is destroyed; otherwise Windows, finding the
    // owner disabled, could activate another program's window.
    EnableWindow(mainPort->window(), TRUE);
    unregisterProgramWindow(w.window);
    DestroyWindow(w.window);
    SetActiveWindow(mainPort->window());
}
