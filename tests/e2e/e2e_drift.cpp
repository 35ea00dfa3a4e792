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

// モデル, and the model window once it shows the region's height.
HWND openModelWindow(Run& run, const std::string& when) {
    HWND mw = nullptr;
    const bool opened = clickConfirmed([&] { return clickControl(run.main(), ModelButton); },
                                       [&] {
                                           mw = windowOf(run, kModelClass);
                                           return (mw != nullptr && !field(mw, kModelHeightLabel).empty()) ||
                                                  !run.running();
                                       },
                                       when + ": モデル");
    return report.check(opened && mw != nullptr, when + ": モデル opens the model window") ? mw : nullptr;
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
    HWND mw = openModelWindow(run, "drift");
    if (mw == nullptr) return;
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

// --- drift-line, drift-line-stable --------------------------------------------

// The demo line's camera and barrier with one product, no off-colour part and
// the conveyor at twice the demo's pace (a part every 12.5 frames; the part
// read at the barrier is still whole in the region two frames later), the
// model for the orange part at tolerance 6 (the scene's part-to-part spread
// of the mean hue is about 1.6), the watch on with its output bit.
void writeDriftLine(const Run& run, const std::string& driftKeys) {
    writeFile(run.path(L"camsim.ini"), "[Camera]\r\nConnect=1\r\nWidth=320\r\nHeight=240\r\nBitCount=24\r\n"
                                       "Scene=parts\r\nFrameMs=40\r\nSpeed=20\r\nOffColour=0\r\nDeliver=1\r\n" +
                                           driftKeys);
    writeFile(run.path(L"iosim.ini"), "[IoSim]\r\nUnits=1\r\n[Unit1]\r\nInput=barrier\r\nBarrierX=190\r\n");
    Model m;
    m.region = Region{150, 110, 20, 20};
    m.hue = 144;
    m.judge = 6;
    Settings s = Settings::with(m);
    s.set("UsbUse", "1");
    s.set("UsbNo", "1");
    writeFile(run.path(L"quorlin.ini"), s.text() + "[Record]\r\nEnabled=1\r\nPictures=0\r\n"
                                        "[DriftWatch]\r\nEnabled=1\r\nOutputBit=1\r\n");
}

const long kLineSpeed = 20, kLinePitch = 250;
const long kTeachFrame = 92;  // part 7 whole in the region, one frame before it reaches the barrier

long lastFrameShown(const Run& run) {
    const std::string log = run.log();
    const std::size_t at = log.rfind("\nframe ");
    return at == std::string::npos ? 0 : std::atol(log.c_str() + at + 7);
}

// The conveyor parts the barrier reported, in order: inspection i is part [i - 1].
std::vector<long long> barrierParts(const Run& run) {
    std::vector<long long> parts;
    for (const IoLine& l : ioLog(run)) {
        const std::size_t at = l.text.find(" part=");
        if (l.kind == "barrier" && at != std::string::npos) parts.push_back(std::atoll(l.text.c_str() + at + 6));
    }
    return parts;
}

// The model stored through the model window on the held frame showing
// `part` in the region: the teach figures are the part's own. Learning then
// takes the parts after it.
bool teachOnHeldFrame(Run& run, const std::string& when) {
    waitUntil([&] { return lastFrameShown(run) >= kTeachFrame - 1 || !run.running(); }, 120000);
    while (run.running() && lastFrameShown(run) < kTeachFrame) Sleep(2);
    holdFrames(run, true);
    const long held = lastFrameShown(run);
    const long left = held * kLineSpeed - 7 * kLinePitch;
    if (!report.check(held == kTeachFrame, when + ": the frames held on frame " + num(kTeachFrame) +
                                               " (part 7 whole in the region, not yet at the barrier)",
                      "held on frame " + num(held) + ", part 7's left edge at " + num(left)))
        return false;
    HWND mw = openModelWindow(run, when);
    if (mw == nullptr) return false;
    report.check(clickControl(mw, kModelStoreButton), when + ": 登録 clicked");
    Box box;
    waitUntil([&] { return !IsWindow(mw) || findBox(run.pid()) != nullptr; });
    report.check(findBox(run.pid()) == nullptr, when + ": 登録 stores at once, asking nothing",
                 waitBox(run.pid(), box, 100) ? quoted(box.text) : std::string());
    report.check(waitUntil([&] { return !IsWindow(mw); }), when + ": the model is stored and the window closes");
    holdFrames(run, false);
    return true;
}

struct LineRun {
    int taughtAt = 0;           // the counter when the model was stored
    int firstMark = 0;          // the counter when the title first showed a mark
    std::wstring mark;
    int lastCount = 0;
    bool ng = false;
};

// Follows the counter up to `lastCount` or the first NG; notes when the title's mark first shows.
void followLine(Run& run, LineRun& line, int lastCount, const std::function<void(int)>& atMark) {
    const DWORD partBoundMs = 30000;
    while (line.lastCount < lastCount && run.running()) {
        const int want = line.lastCount + 1;
        if (!waitUntil([&] { return countShown(run.main()) >= want || !run.running(); }, partBoundMs)) break;
        line.lastCount = countShown(run.main());
        const std::wstring title = windowText(run.main());
        if (line.firstMark == 0 && title != kMainTitle) {
            line.firstMark = line.lastCount;
            line.mark = title.substr(std::wstring(kMainTitle).size());
            if (atMark) atMark(line.lastCount);
        }
        waitUntil([&] { return !controlText(run.main(), PercentLabel).empty() || !run.running(); }, 2000);
        if (controlText(run.main(), ResultLabel) == L"NG") {
            line.ng = true;
            break;
        }
    }
}

// The line started and taught; false when it never got that far.
bool startTaughtLine(Run& run, const std::string& driftKeys, LineRun& line, const std::string& when) {
    writeDriftLine(run, driftKeys);
    if (startProgram(run) == nullptr || !teachOnHeldFrame(run, when)) return false;
    line.taughtAt = countShown(run.main());
    return true;
}

bool warningText(const std::string& t) { return t.find("注意") != std::string::npos; }

// The drifting line (DriftFrom=60 HueDrift=-10: the mean hue falls 0.1 a
// part from part 61): the watch warns well before the first NG, as the
// operator sees it (the title's mark, the record's 傾向監視) and as the PLC
// does (bit 3 on the codes); with the output bit switched off in 診断 the
// mark stays and the codes lose bit 3.
void scenarioDriftLine(const Args& a) {
    Run run(a.workdir, a.exe);
    LineRun line;
    if (!startTaughtLine(run, "DriftFrom=60\r\nHueDrift=-10\r\n", line, "drift line")) return;
    std::size_t codesAtSwitch = 0;
    followLine(run, line, line.taughtAt + 200, [&](int) {
        // The PLC has seen bit 3; the rest of the line runs without it.
        HWND w = openDriftWindow(run, "drift line, warned");
        if (w == nullptr) return;
        report.check(clickControl(w, DriftOutputCheckId), "drift line: 警告を出力ビット3に出す cleared");
        report.check(waitUntil([&] { return iniHas(run, "OutputBit=0"); }), "drift line: OutputBit=0 stored");
        codesAtSwitch = portCodes(ioLog(run), 1).size();
        closeDriftWindow(run, w, "drift line, warned");
    });
    const std::wstring titleAtEnd = windowText(run.main());
    closeWithButton(run, run.main(), "drift line, 閉じる clicked");
    if (!report.check(line.ng, "drift line: the drift comes to an NG", "last No. " + num(line.lastCount))) return;

    const std::vector<long long> parts = barrierParts(run);
    const RecordFile f = readRecords(recordFile(run));
    int firstWarned = 0, firstNg = 0;
    std::string warnedText;
    for (const InspectionRecord& r : f.records) {
        if (firstWarned == 0 && warningText(r.driftText)) {
            firstWarned = r.count;
            warnedText = r.driftText;
        }
        if (firstNg == 0 && r.verdict == Verdict::Ng) firstNg = r.count;
    }
    const auto partOf = [&](int count) { return count >= 1 && std::size_t(count) <= parts.size() ? parts[std::size_t(count) - 1] : -1; };
    report.line("      taught on part 7 (No. " + num(line.taughtAt) + "), learned parts " +
                num(partOf(line.taughtAt + 1)) + "-" + num(partOf(line.taughtAt + kDriftLearnCount)) +
                "; first warning on part " + num(partOf(firstWarned)) + " (" + warnedText + "), first NG on part " +
                num(partOf(firstNg)) + ": a lead of " + num(partOf(firstNg) - partOf(firstWarned)) + " parts");
    report.check(f.bad.empty() && int(f.records.size()) == line.lastCount, "drift line: every inspection recorded",
                 num(long(f.records.size())) + " of " + num(line.lastCount));
    report.check(firstWarned > line.taughtAt + kDriftLearnCount && firstNg > 0 &&
                     partOf(firstNg) - partOf(firstWarned) >= 10,
                 "drift line: the record's 傾向監視 warns at least 10 parts before the first NG",
                 "warned at No. " + num(firstWarned) + ", NG at No. " + num(firstNg));
    report.check(line.firstMark == firstWarned && line.mark.find(L"［傾向注意］") != std::wstring::npos,
                 "drift line: the title's mark comes with that inspection",
                 "mark at No. " + num(line.firstMark) + ": " + quoted(line.mark));
    report.check(titleAtEnd.find(L"［傾向注意］") != std::wstring::npos, "drift line: the mark stays to the NG",
                 quoted(titleAtEnd));
    // Bit 3 first comes while the warned inspection is the last one begun
    // (busy is 1): its verdict code written again with the bit, or the next.
    const std::vector<int> codes = portCodes(ioLog(run), 1);
    int begun = 0, firstBit3 = 0;
    std::size_t busyAfterSwitch = codes.size();
    for (std::size_t i = 0; i < codes.size(); ++i) {
        if ((codes[i] & 7) == 1) ++begun;
        if (firstBit3 == 0 && (codes[i] & 8) != 0) firstBit3 = begun;
        if (i >= codesAtSwitch && (codes[i] & 7) == 1 && busyAfterSwitch == codes.size()) busyAfterSwitch = i;
    }
    report.check(firstBit3 == firstWarned, "drift line: bit 3 first comes with the warned inspection, before the next",
                 "first during No. " + num(firstBit3) + "; " + codesText(codes));
    bool cleared = busyAfterSwitch < codes.size();
    for (std::size_t i = busyAfterSwitch; i < codes.size(); ++i) cleared = cleared && (codes[i] & 8) == 0;
    report.check(cleared, "drift line, OutputBit=0: no code carries bit 3 while the mark shows",
                 codesText(std::vector<int>(codes.begin() + long(std::min(codesAtSwitch, codes.size())), codes.end())));
}

// The same line without drift: after learning, 40 parts with no mark, no
// warning in the records and no bit 3. The scene's parts are fixed, so the
// outcome is; 40 parts after learning is what the line is taught and
// learned on here, not a quiet stretch picked out of a noisy one: the
// camera simulator's check measures the rate over 10,000 parts (about 0.006
// a point, so 40 points stay quiet about four times in five).
void scenarioDriftLineStable(const Args& a) {
    Run run(a.workdir, a.exe);
    LineRun line;
    if (!startTaughtLine(run, "", line, "stable line")) return;
    const int last = line.taughtAt + kDriftLearnCount + 40;
    followLine(run, line, last, nullptr);
    closeWithButton(run, run.main(), "stable line, 閉じる clicked");
    const std::vector<long long> parts = barrierParts(run);
    report.check(line.lastCount == last && !line.ng, "stable line: learning and 40 parts more, all OK",
                 "last No. " + num(line.lastCount));
    report.check(line.firstMark == 0, "stable line: the title shows no mark", "mark at No. " + num(line.firstMark));
    const RecordFile f = readRecords(recordFile(run));
    int warned = 0, judged = 0;
    for (const InspectionRecord& r : f.records) {
        if (warningText(r.driftText) && warned == 0) warned = r.count;
        judged += r.count > line.taughtAt + kDriftLearnCount && r.driftText == "正常";
    }
    report.check(f.bad.empty() && int(f.records.size()) == last && warned == 0 && judged == 40,
                 "stable line: no record warns, 40 judged 正常 after learning",
                 "first warning at No. " + num(warned) + ", " + num(judged) + " 正常");
    bool bit3 = false;
    for (int c : portCodes(ioLog(run), 1)) bit3 = bit3 || (c & 8) != 0;
    report.check(!bit3, "stable line: no code carries bit 3");
    report.line("      taught on part 7, learned parts " + num(parts.size() > std::size_t(line.taughtAt) ? parts[std::size_t(line.taughtAt)] : -1) +
                " on; quiet to part " + num(parts.empty() ? -1 : parts.back()));
}

}  // namespace

void addDriftScenarios(std::vector<Scenario>& scenarios) {
    scenarios.push_back({"drift-plumbing", scenarioDriftPlumbing});
    scenarios.push_back({"drift-acknowledge", [](const Args& a) { scenarioDriftAcknowledge(a, false); }});
    scenarios.push_back({"drift-acknowledge-inverted", [](const Args& a) { scenarioDriftAcknowledge(a, true); }});
    scenarios.push_back({"drift-line", scenarioDriftLine});
    scenarios.push_back({"drift-line-stable", scenarioDriftLineStable});
}

}  // namespace e2e
