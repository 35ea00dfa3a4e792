/*
 * Connects the program's events to the inspection records and the change history, and runs the
 * window that edits the record settings. startRecording registers the history sink and then
 * applies the stored settings, which starts the recorder if recording is on or an earlier run left
 * records behind. Verdicts pass through RecordingSink to the recorder, and setting changes through
 * HistorySink to the history. All of these share the variables at the top, and applySettings
 * replaces the settings in force. A timer on the main window carries faults to the title. The
 * window port must be attached before anything else runs.
 */
#include "record/recording_win32.h"

#include <windows.h>
#include <shlobj.h>

#include <memory>

#include "app/change_sink.h"
#include "app/controls_win32.h"
#include "app/event_layer_win32.h"
#include "app/main_window_port_win32.h"
#include "app/settings.h"
#include "app/text_win32.h"
#include "record/change_history.h"
#include "record/record_controls.h"
#include "record/record_settings.h"
#include "record/recorder.h"

namespace {

MainWindowPort* mainPort = nullptr;
// The settings in force. The computer name and the spool folder are not filled in here, only in
// the copy applySettings hands to the recorder.
RecordSettings current;
// Null until recording is switched on or leftovers are found, so code that uses it tests it first.
std::unique_ptr<Recorder> recorder;
std::unique_ptr<ChangeHistory> history;
std::string computerName;
std::string userName;
// The mark last given to the title. refreshTitleMark compares against it to leave an unchanged
// title alone, and onStatusTimer keeps running while it is not empty.
std::string shownMark;
// SetTimer with an id already running on the same window replaces that timer, so the several
// places that start this one never stack up a second.
const UINT_PTR statusTimerId = 0x5243;
// How long the queue may take to reach the spool (the station's own disk) at
// exit. The records folder is not waited for: what it has not taken waits in
// the spool for the next start.
const std::uint32_t drainAtExitMs = 1000;

// On success GetComputerNameW sets length to the characters without the terminating null, so
// length is used as it is; signedInUser has to subtract one.
std::string localComputerName() {
    wchar_t name[MAX_COMPUTERNAME_LENGTH + 1] = {};
    DWORD length = MAX_COMPUTERNAME_LENGTH + 1;
    if (!GetComputerNameW(name, &length)) return "PC";
    return utf8FromWide(std::wstring(name, length));
}

// GetUserNameW counts the terminating null: a five-letter name gives length 6, and length - 1
// drops the null from the text. The test for 0 keeps that subtraction from wrapping. On failure
// the user is recorded as empty.
std::string signedInUser() {
    wchar_t name[257] = {};
    DWORD length = 257;
    if (!GetUserNameW(name, &length) || length == 0) return std::string();
    return utf8FromWide(std::wstring(name, length - 1));
}

RecordTime localNow() {
    SYSTEMTIME t;
    GetLocalTime(&t);
    RecordTime r;
    r.year = t.wYear;
    r.month = t.wMonth;
    r.day = t.wDay;
    r.hour = t.wHour;
    r.minute = t.wMinute;
    r.second = t.wSecond;
    r.millisecond = t.wMilliseconds;
    return r;
}

// The history is kept once the station records, or uses product types or a
// lock: a station that uses none of them gets no new file.
bool historyWanted() {
    // The cheap test comes first; only with recording off is the settings file read, afresh on
    // each call, so sections added since start-up count. An unreadable file means no history.
    if (current.enabled) return true;
    std::string bytes;
    if (!readSettingsFile(bytes)) return false;
    return !iniSectionEntries(bytes, "ProductTypes").empty() || !iniSectionEntries(bytes, "Lock").empty();
}

// Cuts at the last separator of either kind, so D:/line/a.ini gives D:/line. A path without a
// separator gives an empty string. Searching bytes is sound in UTF-8, where neither separator
// occurs inside a longer character.
std::string settingsFolder() {
    const std::string& path = settingsPath();
    const std::size_t slash = path.find_last_of("\\/");
    return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

// The records folder while recording, else beside quorlin.ini.
void configureHistory() {
    // The history is made on demand, so there may be nothing to configure yet; whoever creates it
    // must see that this runs afterwards.
    if (!history) return;
    history->configure(recordSpoolFolder(settingsPath()), current.enabled ? current.folder : settingsFolder());
}

// Works out the title mark from the recorder's status and, if that shows no fault, from the
// history's. The recorder's fault therefore wins when both have one.
void refreshTitleMark() {
    RecorderStatus status = recorder ? recorder->status() : RecorderStatus{};
    if (history && status.fault == RecordFault::None) {
        // A history that cannot reach its file is a record fault like any other.
        const ChangeHistoryStatus h = history->status();
        // A history fault counts only while entries still wait; once they are all written it no
        // longer marks the title.
        if (h.fault != RecordFault::None && h.waiting > 0) {
            status.fault = h.fault;
            status.waiting = h.waiting;
        }
    }
    RecordSettings shownFor = current;
    // recordTitleMark gets a copy that counts as enabled while history entries wait, so that their
    // fault can show with recording off. current itself must stay as the user set it.
    shownFor.enabled = current.enabled || (history && history->status().waiting > 0);
    const std::string mark = recordTitleMark(shownFor, status);
    if (mark == shownMark) return;
    shownMark = mark;
    mainPort->setTitleMark(MainWindowPort::TitleMarkSlot::Record, mark);
}

// Windows calls this from message dispatch on the window's own thread, so it shares the variables
// above with the sinks and dialog there without a lock.
void CALLBACK onStatusTimer(HWND window, UINT, UINT_PTR id, DWORD) {
    refreshTitleMark();
    // Kept while leftovers wait, so a fault during their forwarding shows.
    if (!current.enabled && shownMark.empty() && (!recorder || recorder->status().waiting == 0) &&
        (!history || history->status().waiting == 0))
        KillTimer(window, id);
}

struct HistorySink final : ChangeSink {
    void changed(const ChangeNote& note) override {
        // A note with keep set is recorded even at a station that otherwise keeps no history.
        if (!note.keep && !historyWanted()) return;
        if (!history) {
            // Created at the first change worth keeping and pointed at its folders at once; later
            // changes of folder reach it through applySettings.
            history = std::make_unique<ChangeHistory>(platformRecordStorage());
            configureHistory();
        }
        ChangeEntry e;
        e.time = localNow();
        e.computer = computerName;
        e.user = userName;
        e.byPlc = note.byPlc;
        e.what = note.what;
        e.before = note.before;
        e.after = note.after;
        history->add(e, note.picture);
        // Restarts the half-second check, which may have stopped itself while recording was off,
        // so a fault in writing this entry gets noticed.
        if (mainPort->window() != nullptr) SetTimer(mainPort->window(), statusTimerId, 500, onStatusTimer);
    }
};

HistorySink historySink;

// Puts settings into force: current first, because configureHistory reads the folder from it, then
// the recorder. atStart allows the search for leftovers, which is made only at start-up and only
// with recording off.
void applySettings(const RecordSettings& settings, bool atStart = false) {
    current = settings;
    configureHistory();
    if (history && history->status().waiting > 0 && mainPort->window() != nullptr)
        SetTimer(mainPort->window(), statusTimerId, 500, onStatusTimer);
    RecordSettings withStation = settings;
    withStation.computer = computerName;
    withStation.spool = recordSpoolFolder(settingsPath());
    // Records an earlier run left in the spool: forwarded even with recording off.
    const bool leftovers =
        atStart && !settings.enabled && spoolHoldsRecords(platformRecordStorage(), withStation.spool);
    // With recording off, a recorder that already exists is still passed the new settings below,
    // which is how it learns that recording ended.
    if (!recorder && !settings.enabled && !leftovers) return;
    if (!recorder) recorder = std::make_unique<Recorder>(platformRecordStorage());
    recorder->start(withStation, leftovers);
    // Faults are looked for twice a second, so one shows within a second or
    // so; also while leftovers are forwarded with recording off.
    if ((settings.enabled || leftovers) && mainPort->window() != nullptr)
        SetTimer(mainPort->window(), statusTimerId, 500, onStatusTimer);
    refreshTitleMark();
}

struct RecordingSink final : VerdictSink {
    void verdictShown(const VerdictFacts& f, const FrameBuffer& frame) override {
        // current.enabled is tested as well as the recorder, since a recorder may exist just to
        // forward leftovers.
        if (!current.enabled || !recorder) return;
        InspectionRecord r;
        r.time = localNow();
        r.computer = computerName;
        r.count = f.count;
        r.trigger = f.trigger;
        r.mean = f.mean;
        r.modelHue = f.modelHue;
        r.tolerance = f.tolerance;
        r.band = f.band;
        r.percent = f.percentText;
        r.verdict = f.verdict;
        r.region = f.region;
        r.frameWidth = f.frameWidth;
        r.frameHeight = f.frameHeight;
        // Microseconds become milliseconds with the fraction kept: 12500 gives 12.5.
        r.triggerToVerdictMs = double(f.triggerToVerdictUs) / 1000.0;
        r.typeNumber = f.typeNumber;
        r.typeName = f.typeName;
        r.driftText = f.driftText;
        // The picture question uses f.verdict rather than r.verdict, because r is being moved from
        // in the same call and the order of argument evaluation is not fixed. A null pointer
        // submits the record without its picture.
        recorder->submit(std::move(r), recorder->wantsPicture(f.verdict) ? &frame : nullptr);
    }
};

RecordingSink sink;

}  // namespace

void attachRecordingToMainWindow(MainWindowPort& port) { mainPort = &port; }

VerdictSink& recordingVerdictSink() { return sink; }

void startRecording() {
    // The names are fetched once here and must be ready before applySettings, which copies the
    // computer name into the recorder's settings.
    computerName = localComputerName();
    userName = signedInUser();
    setChangeSink(&historySink);
    // What an earlier run left in the journal goes on its way.
    std::string journal;
    if (platformRecordStorage().readWhole(recordSpoolFolder(settingsPath()) + "/" + ChangeHistory::kJournalName, journal)
            .ok() &&
        !journal.empty()) {
        // Must exist before applySettings runs: configureHistory does nothing without a history,
        // and the timer for waiting entries is started there too.
        history = std::make_unique<ChangeHistory>(platformRecordStorage());
    }
    applySettings(loadRecordSettings(), true);
}

void stopRecording() {
    if (history) {
        history->stopAtExit();
        // release gives up the pointer without running the destructor, so the object stays in
        // place until the process ends.
        history.release();
    }
    if (!recorder) return;
    recorder->stopAtExit(drainAtExitMs);
    // A worker left inside a file call still refers to it; the process ends next.
    recorder.release();
}

// --- The recording settings window --------------------------------------------

namespace {

const wchar_t* const recordWindowClass = L"QuorlinRecordWindow";
const int clientWidth = 440;
const int clientHeight = 214;
const UINT_PTR dialogTimerId = 1;

// After the styles come x, y, width and height. Labels sit three units lower than the field beside
// them, 49 against 46, to line up the text. The combo box height of 120 includes its drop-down
// list.
const ControlSpec recordControlSpecs[] = {
    {RecordEnableCheckId, L"BUTTON", BS_AUTOCHECKBOX | WS_TABSTOP, 0, 20, 14, 300, 20, L"検査の記録を残す"},
    {RecordFolderLabelId, L"STATIC", SS_RIGHT, 0, 10, 49, 100, 18, L"記録フォルダー"},
    {RecordFolderEditId, L"EDIT", ES_AUTOHSCROLL | WS_TABSTOP, WS_EX_CLIENTEDGE, 116, 46, 240, 22, L""},
    {RecordBrowseButtonId, L"BUTTON", BS_PUSHBUTTON | WS_TABSTOP, 0, 362, 45, 64, 24, L"参照…"},
    {RecordPicturesLabelId, L"STATIC", SS_RIGHT, 0, 10, 83, 100, 18, L"画像の保存"},
    {RecordPicturesListId, L"COMBOBOX", CBS_DROPDOWNLIST | WS_VSCROLL | WS_TABSTOP, 0, 116, 80, 150, 120, L""},
    {RecordKeepLabelId, L"STATIC", SS_RIGHT, 0, 10, 117, 100, 18, L"画像の保存期間"},
    {RecordKeepEditId, L"EDIT", ES_AUTOHSCROLL | ES_NUMBER | WS_TABSTOP, WS_EX_CLIENTEDGE, 116, 114, 56, 22, L""},
    {RecordKeepUnitLabelId, L"STATIC", SS_LEFT, 0, 178, 117, 240, 18, L"日（0 のときは削除しない）"},
    {RecordStatusLabelId, L"STATIC", SS_RIGHT, 0, 10, 151, 100, 18, L"状態"},
    {RecordStatusFieldId, L"STATIC", SS_LEFT | SS_SUNKEN | SS_NOPREFIX, 0, 116, 149, 310, 20, L""},
    {RecordOkButtonId, L"BUTTON", BS_PUSHBUTTON | WS_TABSTOP, 0, 280, 178, 70, 28, L"OK"},
    {RecordCancelButtonId, L"BUTTON", BS_PUSHBUTTON | WS_TABSTOP, 0, 356, 178, 70, 28, L"キャンセル"},
};

// The position in this list is the setting's value: showSettings selects by int(s.pictures) and
// takeSettings reads the index back. The short names in takeSettings follow the same order, so all
// must change together.
const wchar_t* const pictureChoices[3] = {L"保存しない", L"NG のみ保存する", L"すべて保存する"};

HWND createRecordWindow() {
    // Over the main window, as the program's other windows open.
    HWND window = createSettingsWindow(mainPort->window(), recordWindowClass, RecordWindowTitle, recordControlSpecs,
                                       clientWidth, clientHeight);
    if (window == nullptr) return nullptr;
    const HWND list = GetDlgItem(window, RecordPicturesListId);
    for (const wchar_t* choice : pictureChoices) SendMessageW(list, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(choice));
    ShowWindow(window, SW_SHOW);
    return window;
}

void showSettings(HWND window, const RecordSettings& s) {
    CheckDlgButton(window, RecordEnableCheckId, s.enabled ? BST_CHECKED : BST_UNCHECKED);
    setWindowTextUtf8(GetDlgItem(window, RecordFolderEditId), s.folder);
    SendMessageW(GetDlgItem(window, RecordPicturesListId), CB_SETCURSEL, WPARAM(int(s.pictures)), 0);
    setWindowTextUtf8(GetDlgItem(window, RecordKeepEditId), decimalText(s.keepDays));
}

// Shows the state of the settings in force, not of what is being typed. The field is written only
// when its text differs, which spares a repaint on every half-second tick.
void showStatus(HWND window) {
    const RecorderStatus status = recorder ? recorder->status() : RecorderStatus{};
    const std::string text = recordStatusText(current, status);
    if (controlTextUtf8(window, RecordStatusFieldId) != text)
        setWindowTextUtf8(GetDlgItem(window, RecordStatusFieldId), text);
}

void CALLBACK onDialogTimer(HWND window, UINT, UINT_PTR, DWORD) { showStatus(window); }

void browseForFolder(HWND window) {
    BROWSEINFOW info{};
    info.hwndOwner = window;
    info.lpszTitle = L"検査記録を保存するフォルダーを選んでください。";
    info.ulFlags = BIF_RETURNONLYFSDIRS;
    PIDLIST_ABSOLUTE chosen = SHBrowseForFolderW(&info);
    // Null when the user cancels; the folder field then keeps its text.
    if (chosen == nullptr) return;
    wchar_t path[MAX_PATH] = {};
    if (SHGetPathFromIDListW(chosen, path)) SetWindowTextW(GetDlgItem(window, RecordFolderEditId), path);
    // The caller owns the item list, so it is freed whether or not it could be turned into a path.
    CoTaskMemFree(chosen);
}

// True when the settings were taken and stored.
bool takeSettings(HWND window) {
    RecordDialogFields fields;
    fields.enabled = IsDlgButtonChecked(window, RecordEnableCheckId) == BST_CHECKED;
    fields.folder = controlTextUtf8(window, RecordFolderEditId);
    const LRESULT index = SendMessageW(GetDlgItem(window, RecordPicturesListId), CB_GETCURSEL, 0, 0);
    // With nothing selected, index 1 is taken, the choice that saves NG pictures only.
    fields.picturesIndex = index == CB_ERR ? 1 : int(index);
    fields.keepDays = controlTextUtf8(window, RecordKeepEditId);
    RecordSettings chosen;
    std::string problem;
    if (!recordSettingsFromFields(fields, settingsPath(), chosen, problem)) {
        mainPort->showErrorBox(wideFromUtf8(problem));
        return false;
    }
    // Stored before being applied, so a failed write leaves the running settings as they were and
    // the window open.
    const SettingsFileStatus stored = storeRecordSettings(chosen);
    if (!stored.ok()) {
        std::string text = "検査記録の設定を保存できませんでした。\n設定ファイル：";
        text += settingsPath().empty() ? std::string("（なし）") : settingsPath();
        text += "\n理由：" + settingsFaultReason(stored);
        mainPort->showErrorBox(wideFromUtf8(text));
        return false;
    }
    // A copy, because applySettings overwrites current before the last comparison below.
    const RecordSettings before = current;
    const auto summary = [](const RecordSettings& s) {
        static const char* const pictures[] = {"保存しない", "NG のみ", "すべて"};
        return std::string(s.enabled ? "記録する" : "記録しない") + "、フォルダー " + s.folder + "、画像 " +
               pictures[int(s.pictures)] + "、画像の保存期間 " + decimalText(s.keepDays) + " 日";
    };
    const ChangeNote note{"検査記録の設定", summary(before), summary(chosen)};
    // Two equal summaries mean that OK was pressed without a change, and nothing is noted. A
    // setting missing from the summary would change unnoticed.
    const bool changed = note.before != note.after;
    // Said while recording is on, so that switching it off is in the records
    // folder's history too, next to the records it ends.
    if (changed && before.enabled && !chosen.enabled) noteChange(note);
    applySettings(chosen);
    // Other changes are noted once the new settings are in force. Switching recording on, for
    // example, takes this path, with the history already pointed at the records folder.
    if (changed && !(before.enabled && !chosen.enabled)) noteChange(note);
    return true;
}

void runRecordEventLoop(HWND window) {
    for (;;) {
        switch (waitWindowCommand(window)) {
        case WindowCloseRequest:
        case RecordCancelButtonId: return;
        case RecordOkButtonId:
            // Refused or unsaved settings keep the loop going, with the user's entries still in
            // the fields.
            if (takeSettings(window)) return;
            break;
        case RecordBrowseButtonId: browseForFolder(window); break;
        default: break;
        }
    }
}

}  // namespace

void runRecordDialog() {
    // Disabling the main window is what makes this one modal, so each way out must enable it
    // again, including the failure to create the window.
    EnableWindow(mainPort->window(), FALSE);
    HWND window = createRecordWindow();
    if (window == nullptr) {
        EnableWindow(mainPort->window(), TRUE);
        return;
    }
    RecordSettings shown = current;
    // The default folder is only proposed in the copy being shown; current does not change unless
    // OK is pressed.
    if (shown.folder.empty()) shown.folder = defaultRecordFolder(settingsPath());
    showSettings(window, shown);
    showStatus(window);
    SetTimer(window, dialogTimerId, 500, onDialogTimer);
    runRecordEventLoop(window);
    KillTimer(window, dialogTimerId);
    // Enabled before the dialog is destroyed: with its owner still disabled, Windows could
    // activate another program's window instead.
    EnableWindow(mainPort->window(), TRUE);
    unregisterProgramWindow(window);
    DestroyWindow(window);
    SetActiveWindow(mainPort->window());
}
