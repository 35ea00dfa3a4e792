// The drift watch's plumbing as an operator meets it, with [DriftWatch]
// Enabled=1 OutputBit=1 and the I/O unit in use: "登録" on a region whose
// channels are saturated asks first (いいえ keeps the model window open and
// stores nothing, はい stores as before), the store keeps the model's
// watch and teach figures under its fingerprint, the 診断 window from the
// system menu shows the learning state and follows the line while it stays
// open, its settings go into the file and the change history, no code
// carries bit 3 while nothing is latched, every record carries the watch's
// text, and a restart in the middle of learning learns again. And a warning
// kept from before: bit 3 on the codes until 確認 clears it.
#include "tests/e2e/e2e_iosim.h"
#include "tests/e2e/e2e_records.h"
#include "tests/e2e/e2e_support.h"

#include "drift/drift_controls.h"
#include "drift/drift_settings.h"
#include "drift/drift_watch.h"

namespace e2e {

namespace {

const unsigned kDriftMenuCommand = 0x0140;
const wchar_t kDriftClass[] = L"QuorlinDriftWindow";
const wchar_t kModelClass[] = L"QuorlinModelWindow";
const int kModelStoreButton = 27;
const int kModelHeightLabel = 24;
const char kFingerprint[] = "113,10,40,30,100,80,320,240";

// One unit; the trigger input low while `trigger`.
void setInput(Run& run, bool trigger) {
    const std::string text = "[IoSim]\r\nUnits=1\r\n[Unit1]\r\nVendorID=0x0BFE\r\nProductID=0x1002\r\nInputLength=9\r\n"
                             "OutputLength=9\r\nInput=" + std::string(trigger ? "254" : "255") + "\r\nAnswer=now\r\n";
    while (!writeFile(run.path(L"iosim.ini"), text)) Sleep(5);
}

std::wstring field(HWND w, int id) { return windowText(GetDlgItem(w, id)); }

std::wstring learningText(int learned) {
    return L"学習中（" + std::to_wstring(learned) + L" / " + std::to_wstring(kDriftLearnCount) + L" 件）";
}

int countShown(HWND main) {
    const std::wstring t = controlText(main, CountLabel);
    return t.rfind(L"No. ", 0) == 0 ? _wtoi(t.c_str() + 4) : -1;
}

// The count once it has stood still for 1.5 s: the inspections a released
// input had under way are over.
int settledCount(HWND main) {
    int settled = countShown(main);
    for (int quiet = 0; quiet < 10; ++quiet) {
        Sleep(150);
        if (countShown(main) != settled) {
            settled = countShown(main);
            quiet = 0;
        }
    }
    return settled;
}

HWND openDriftWindow(Run& run, const std::string& when) {
    PostMessageW(run.main(), WM_SYSCOMMAND, kDriftMenuCommand, 0);
    HWND w = waitWindow(run, kDriftClass);
    report.check(w != nullptr, when + ": the system menu's 診断… opens the 診断 window", threadState(run.main()));
    if (w == nullptr) return nullptr;
    report.check(windowText(w) == L"診断", when + ": its title", quoted(windowText(w)));
    report.check(IsWindowEnabled(run.main()) == 0, when + ": the main window is disabled meanwhile");
    return w;
}

void closeDriftWindow(Run& run, HWND w, const std::string& when) {
    report.check(clickControl(w, DriftCloseButtonId), when + ": 閉じる clicked");
    parkCursor();
    report.check(waitUntil([&] { return !IsWindow(w); }), when + ": the window closes");
    report.check(waitUntil([&] { return IsWindowEnabled(run.main()) != 0; }), when + ": the main window is enabled");
}

void scenarioDriftPlumbing(const Args& a) {
    Run run(a.workdir, a.exe);
    Settings settings = Settings::with(Model{});
    settings.set("UsbUse", "1");
    settings.set("UsbNo", "1");
    // Pure red: every channel of the region at 0 or 255.
    run.writeCamera(Camera{});
    setInput(run, false);
    writeFile(run.path(L"quorlin.ini"), settings.text() + "[Record]\r\nEnabled=1\r\nPictures=0\r\n"
                                            "[DriftWatch]\r\nEnabled=1\r\nOutputBit=1\r\n");
    if (startProgram(run) == nullptr) return;
    expectReady(run, "drift");
    settleAfterReady(run);
    report.check(windowText(run.main()) == kMainTitle, "drift: no mark while nothing is latched",
                 quoted(windowText(run.main())));

    // "登録" on the saturated region asks first.
    HWND mw = nullptr;
    const bool opened = clickConfirmed([&] { return clickControl(run.main(), ModelButton); },
                                       [&] {
                                           // Ready once the region's height is shown.
                                           mw = windowOf(run, kModelClass);
                                           return (mw != nullptr && !field(mw, kModelHeightLabel).empty()) ||
                                                  !run.running();
                                       },
                                       "drift: モデル");
    if (!report.check(opened && mw != nullptr, "drift: モデル opens the model window")) return;
    const std::string before = ini(run);
    report.check(clickControl(mw, kModelStoreButton), "drift: 登録 clicked");
    answerBox(run, IDNO, L"ソルベナ", L"このまま登録しますか？", "drift, 登録 on a saturated region, いいえ");
    report.check(IsWindow(mw) && ini(run) == before, "drift, いいえ: the model window stays open, nothing is stored",
                 escaped(ini(run)));
    report.check(clickControl(mw, kModelStoreButton), "drift: 登録 clicked again");
    answerBox(run, IDYES, L"ソルベナ", L"このまま登録しますか？", "drift, 登録 again, はい");
    report.check(waitUntil([&] { return !IsWindow(mw); }), "drift, はい: the model is stored and the window closes");
    report.check(iniHas(run, "AData129=113") &&
                     ini(run).find(std::string("\r\nModel=") + kFingerprint + "|") != std::string::npos &&
                     ini(run).find(std::string("\r\nTeachModel=") + kFingerprint + "|") != std::string::npos,
                 "drift, stored: [DriftWatch] keeps the model's watch and teach figures under its fingerprint",
                 escaped(ini(run)));
    expectReady(run, "drift, after the store");
    for (int i = 1; i <= 3; ++i) {
        pressTrigger(run, VK_SPACE);
        expectVerdict(run, i, L"OK", L"100%", kGreen, "drift, Space " + num(i));
    }

    HWND w = openDriftWindow(run, "drift");
    if (w == nullptr) return;
    report.check(field(w, DriftStateFieldId) == learningText(3), "drift window: learning, 3 so far",
                 quoted(field(w, DriftStateFieldId)));
    report.check(field(w, DriftLimitsFieldId) == L"学習が終わると表示します", "drift window: no limits while learning",
                 quoted(field(w, DriftLimitsFieldId)));
    report.check(field(w, DriftTeachFieldId).find(L"許容差の目安") != std::wstring::npos,
                 "drift window: the teach figures with the suggested tolerance", quoted(field(w, DriftTeachFieldId)));
    report.check(field(w, DriftLightFieldId).find(L"登録時") != std::wstring::npos,
                 "drift window: the light now and at teaching", quoted(field(w, DriftLightFieldId)));
    report.check(field(w, DriftReasonFieldId) == L"なし" && IsWindowEnabled(GetDlgItem(w, DriftAcknowledgeButtonId)) == 0,
                 "drift window: no warning, 確認 disabled", quoted(field(w, DriftReasonFieldId)));
    report.check(IsDlgButtonChecked(w, DriftEnableCheckId) == BST_CHECKED &&
                     IsDlgButtonChecked(w, DriftOutputCheckId) == BST_CHECKED,
                 "drift window: both check boxes ticked as the file says");

    // The line keeps inspecting while the window is open, and the window follows.
    const int shown = countShown(run.main());
    setInput(run, true);
    report.check(waitUntil([&] { return countShown(run.main()) >= shown + 2; }),
                 "drift window open: the unit's input still inspects", quoted(controlText(run.main(), CountLabel)));
    setInput(run, false);
    const int settled = settledCount(run.main());
    report.check(waitUntil([&] { return field(w, DriftStateFieldId) == learningText(settled); }),
                 "drift window: it follows every verdict (" + num(settled) + " learned)",
                 quoted(field(w, DriftStateFieldId)));

    // A wrong-colour part is judged NG and not learned: its verdict flags it,
    // and among the learned parts it would widen the limits.
    const Camera good = run.camera();
    Camera wrong = good;
    wrong.red = 0;
    wrong.blue = 255;
    run.writeCamera(wrong);
    Sleep(600);  // the simulator takes up a changed camsim.ini on its next frames
    setInput(run, true);
    report.check(waitUntil([&] { return countShown(run.main()) >= settled + 1; }), "drift: a blue part is inspected");
    setInput(run, false);
    const int inspected = settledCount(run.main());
    report.check(controlText(run.main(), ResultLabel) == L"NG", "drift: the blue part is NG",
                 quoted(controlText(run.main(), ResultLabel)));
    report.check(field(w, DriftStateFieldId) == learningText(settled),
                 "drift window: the NG parts are not learned (still " + num(settled) + ")",
                 quoted(field(w, DriftStateFieldId)));
    run.writeCamera(good);

    // Its settings: stored at once, with nothing asked (no lock), and in the history.
    report.check(clickControl(w, DriftOutputCheckId), "drift window: 警告を出力ビット3に出す cleared");
    report.check(waitUntil([&] { return iniHas(run, "OutputBit=0") && iniHas(run, "Enabled=1"); }),
                 "drift window: OutputBit=0 stored", escaped(ini(run)));
    report.check(clickControl(w, DriftOutputCheckId), "drift window: 警告を出力ビット3に出す ticked again");
    report.check(waitUntil([&] { return iniHas(run, "OutputBit=1"); }), "drift window: OutputBit=1 stored",
                 escaped(ini(run)));
    closeDriftWindow(run, w, "drift window");
    const std::wstring records = run.path(L"records");
    expectHistory(run, records, {",傾向監視の設定,使う、出力ビット 3 に出す,使う、出力ビット 3 に出さない,"},
                  "the output bit switched off");
    expectHistory(run, records, {",傾向監視の設定,使う、出力ビット 3 に出さない,使う、出力ビット 3 に出す,"},
                  "the output bit switched on");
    expectHistory(run, records, {",モデル登録,"}, "the store");

    // No code carries bit 3 while nothing is latched; the verdicts are there.
    const std::vector<int> codes = portCodes(ioLog(run), 1);
    bool bit3 = false, busy = false, ok = false;
    for (int c : codes) {
        bit3 = bit3 || (c & 8) != 0;
        busy = busy || c == 1;
        ok = ok || c == 2;
    }
    report.check(!bit3 && busy && ok, "drift: busy and OK codes, none with bit 3", codesText(codes));

    // Every verdict's record carries the watch's text in the last column.
    const std::wstring path = recordFile(run);
    report.check(waitRecords(path, std::size_t(inspected)), "drift: every verdict is recorded",
                 num(long(readRecords(path).records.size())) + " of " + num(inspected));
    const RecordFile f = readRecords(path);
    bool texts = f.bad.empty() && int(f.records.size()) == inspected;
    for (const InspectionRecord& r : f.records) texts = texts && !r.driftText.empty();
    report.check(texts && f.bytes.find(",品種名,傾向監視\r\n") != std::string::npos,
                 "drift: each record's 傾向監視 column holds the watch's text",
                 f.records.empty() ? escaped(f.bytes.substr(0, 300)) : escaped(recordLine(f.records.back())));
    closeWithButton(run, run.main(), "drift, 閉じる clicked");

    // A restart in the middle of learning learns again from the store.
    if (startProgram(run) == nullptr) return;
    expectReady(run, "drift, restarted");
    w = openDriftWindow(run, "drift, restarted");
    if (w == nullptr) return;
    report.check(field(w, DriftStateFieldId) == learningText(0), "drift, restarted: learning again from 0",
                 quoted(field(w, DriftStateFieldId)));
    report.check(field(w, DriftTeachFieldId).find(L"許容差の目安") != std::wstring::npos,
                 "drift, restarted: the teach figures are kept", quoted(field(w, DriftTeachFieldId)));
    closeDriftWindow(run, w, "drift, restarted");
    report.check(windowText(run.main()) == kMainTitle, "drift, restarted: no mark", quoted(windowText(run.main())));
    closeWithButton(run, run.main(), "drift restarted, 閉じる clicked");
}

// --- drift-acknowledge ----------------------------------------------------------

// A watch that warned before the last exit, made with the product's own core:
// learned on the model's hue, then a part far off it.
DriftWatchState warnedState() {
    DriftWatchState state;
    RegionFigures red;  // the figures of the camera's pure red
    red.brightness = 76.5;
    red.chroma = 255;
    red.clippedShare = 1;
    driftStartLearning(state, DriftBaseline{true, red.brightness, red.chroma}, Model{}.judge);
    for (std::int32_t i = 1; i <= kDriftLearnCount; ++i) driftAddInspection(state, 113.0f, red, i);
    driftAddInspection(state, 200.0f, red, kDriftLearnCount + 1);
    return state;
}

// Bit 3 follows the latch: the code on the outputs gains it when the watch
// finds the warning at start-up, every code carries it, and 確認 writes the
// last code again without it; the mark goes, the file keeps the
// acknowledgement and the history says who. Inverted outputs carry the same
// codes complemented.
void scenarioDriftAcknowledge(const Args& a, bool inverted) {
    const auto wire = [&](int code) { return inverted ? 255 - code : code; };
    Run run(a.workdir, a.exe);
    const DriftWatchState warned = warnedState();
    if (!report.check(warned.reasons != 0, "drift acknowledge: the core latches a part far off the learned hue")) return;
    Settings settings = Settings::with(Model{});
    settings.set("UsbUse", "1");
    settings.set("UsbNo", "1");
    settings.set("UsbXor", inverted ? "1" : "0");
    run.writeCamera(Camera{});
    setInput(run, false);
    writeFile(run.path(L"quorlin.ini"), settings.text() + "[DriftWatch]\r\nEnabled=1\r\nOutputBit=1\r\nModel=" +
                                            keptValue(kFingerprint, driftStateText(warned)) + "\r\n");
    if (startProgram(run) == nullptr) return;
    expectReady(run, "drift acknowledge");
    settleAfterReady(run);
    const std::wstring marked = std::wstring(kMainTitle) + L" " + wide(driftTitleMark(warned));
    report.check(waitUntil([&] { return windowText(run.main()) == marked; }), "drift acknowledge: the title's mark",
                 quoted(windowText(run.main())));
    pressTrigger(run, VK_SPACE);
    expectVerdict(run, 1, L"OK", L"100%", kGreen, "drift acknowledge, Space");
    const std::vector<int> latched = portCodes(ioLog(run), 1);
    const std::vector<int> expected{wire(0), wire(8), wire(9), wire(10)};
    report.check(latched == expected, "drift acknowledge: idle gains bit 3 once the watch starts, busy and OK carry it",
                 codesText(latched));

    HWND w = openDriftWindow(run, "drift acknowledge");
    if (w == nullptr) return;
    const std::wstring state = L"警告中（No. " + std::to_wstring(warned.warnedAtCount) + L" から）";
    report.check(field(w, DriftStateFieldId) == state, "drift acknowledge: the window says since which No.",
                 quoted(field(w, DriftStateFieldId)));
    report.check(field(w, DriftReasonFieldId) == wide(driftReasonText(warned)), "drift acknowledge: why, and what to do",
                 quoted(field(w, DriftReasonFieldId)));
    report.check(field(w, DriftLimitsFieldId).rfind(L"中心 ", 0) == 0, "drift acknowledge: the learned centre and sigma",
                 quoted(field(w, DriftLimitsFieldId)));
    report.check(IsWindowEnabled(GetDlgItem(w, DriftAcknowledgeButtonId)) != 0, "drift acknowledge: 確認 enabled");
    report.check(clickControl(w, DriftAcknowledgeButtonId), "drift acknowledge: 確認 clicked");
    report.check(waitUntil([&] { return field(w, DriftReasonFieldId) == L"なし"; }),
                 "drift acknowledge: the warning is cleared", quoted(field(w, DriftReasonFieldId)));
    report.check(waitUntil([&] { return windowText(run.main()) == kMainTitle; }), "drift acknowledge: the mark goes",
                 quoted(windowText(run.main())));
    report.check(waitUntil([&] { return portCodes(ioLog(run), 1).size() == expected.size() + 1; }) &&
                     portCodes(ioLog(run), 1).back() == wire(2),
                 "drift acknowledge: the OK code is written again without bit 3", codesText(portCodes(ioLog(run), 1)));
    DriftWatchState kept;
    const std::string bytes = ini(run);
    const std::size_t at = bytes.find("\r\nModel=");
    const std::optional<std::string> payload =
        keptPayload(at == std::string::npos ? std::nullopt
                                            : std::optional<std::string>(bytes.substr(at + 8, bytes.find("\r\n", at + 2) - at - 8)),
                    kFingerprint);
    report.check(payload && parseDriftState(*payload, kept) && kept.reasons == 0 && !driftLearning(kept),
                 "drift acknowledge: quorlin.ini keeps the acknowledged watch", escaped(bytes));
    closeDriftWindow(run, w, "drift acknowledge");
    expectHistory(run, run.dir(),
                  {"," + userName() + ",操作者,傾向監視の確認,", "（No. " + num(warned.warnedAtCount) + " から）,確認済み,"},
                  "the acknowledgement, with the Windows user");
    pressTrigger(run, VK_SPACE);
    expectVerdict(run, 2, L"OK", L"100%", kGreen, "drift acknowledge, Space after 確認");
    const std::vector<int> after = portCodes(ioLog(run), 1);
    report.check(after.size() >= 2 && after[after.size() - 2] == wire(1) && after.back() == wire(2),
                 "drift acknowledge: the next codes carry no bit 3", codesText(after));
    closeWithButton(run, run.main(), "drift acknowledge, 閉じる clicked");
}

}  // namespace

void addDriftScenarios(std::vector<Scenario>& scenarios) {
    scenarios.push_back({"drift-plumbing", scenarioDriftPlumbing});
    scenarios.push_back({"drift-acknowledge", [](const Args& a) { scenarioDriftAcknowledge(a, false); }});
    scenarios.push_back({"drift-acknowledge-inverted", [](const Args& a) { scenarioDriftAcknowledge(a, true); }});
}

}  // namespace e2e
