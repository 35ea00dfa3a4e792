// Faults during a run and hostile settings: a camera that hands over short
// frames, changes size through its source dialog or stops; an I/O unit
// unplugged and plugged back; the settings file replaced or deleted under
// the running program; settings values that are negative, beyond 32 bits,
// not numbers or empty; a settings file of 50 MB. Each scenario checks what
// the operator sees and that the program still answers afterwards.
#include "tests/e2e/e2e_support.h"

#include <cstdlib>

namespace e2e {

namespace {

const wchar_t kIoCaption[] = L"ソルベナ";
const wchar_t kStoredUnitMissingText[] =
    L"前回使用したUSB I/Oが見つからないか設定されていません。I/Oのを設定してください。";

// The program answers its window messages and has not ended.
void expectAlive(Run& run, const std::string& when) {
    DWORD_PTR result = 0;
    const bool answers = run.running() && run.main() != nullptr &&
                         SendMessageTimeoutW(run.main(), WM_NULL, 0, 0, SMTO_NORMAL, 10000, &result) != 0;
    report.check(answers, when + ": the program is running and its main window answers",
                 run.running() ? threadState(run.main()) : "the program has ended");
}

// `what` holds for `ms` of wall time (the camera is stopped: no frame clock).
bool holdsFor(DWORD ms, const std::function<bool()>& what) {
    return !waitUntil([&] { return !what(); }, ms);
}

// No inspection happens over `frames` frames: the counter stays and the
// result label keeps `verdict`.
void expectNoInspection(Run& run, long frames, int count, const wchar_t* verdict, const std::string& when) {
    HWND main = run.main();
    const std::wstring counter = L"No. " + std::to_wstring(count);
    const long target = run.frames() + frames;
    std::string bad;
    waitUntil([&] {
        if (bad.empty() && (controlText(main, CountLabel) != counter || controlText(main, ResultLabel) != verdict))
            bad = "saw " + quoted(controlText(main, CountLabel)) + " " + quoted(controlText(main, ResultLabel)) +
                  " after frame " + num(run.frames());
        return run.frames() >= target || !run.running();
    });
    report.check(bad.empty() && run.frames() >= target,
                 when + ": over " + num(frames) + " frames the counter stays " + quoted(counter) +
                     " and the result label " + quoted(verdict),
                 bad.empty() ? "only " + num(run.frames()) + " frames" : bad);
}

// A source dialog that the simulated driver cancels at once, as a marker of
// "check again": the video-format check reloads the model from the file.
void reloadBySourceDialog(Run& run, const std::string& when) {
    const std::size_t before = run.log().size();
    report.check(clickControl(run.main(), SourceButton), when + ": 入力 clicked");
    parkCursor();
    report.check(run.waitLog("dialog VIDEOSOURCE scripted cancel", before), when + ": the driver's source dialog runs",
                 threadState(run.main()));
}

// After a command, and ready, the focus is back on the start button, so that
// Space is never taken as a click on the button clicked last.
void expectStartFocus(Run& run, const std::string& when) {
    HWND start = control(run.main(), StartButton);
    const bool back = waitUntil([&] {
        GUITHREADINFO g{};
        g.cbSize = sizeof g;
        return GetGUIThreadInfo(GetWindowThreadProcessId(run.main(), nullptr), &g) && g.hwndFocus == start;
    });
    report.check(back, when + ": the start button has the focus", threadState(run.main()));
}

// One inspection by Space on a red part (hue 113) or a blue one (hue 353).
void inspectPart(Run& run, int count, bool red, const wchar_t* verdict, const wchar_t* percent,
                 const std::string& what, DWORD boundMs = 0) {
    Camera scene = run.camera();
    scene.red = red ? 255 : 0, scene.blue = red ? 0 : 255;
    changeCamera(run, scene);
    report.check(bringToFront(run.main()), what + ": main window active");
    pressTrigger(run, VK_SPACE);
    if (boundMs > 0)
        waitUntil([&] { return controlText(run.main(), CountLabel) == L"No. " + std::to_wstring(count); }, boundMs);
    expectVerdict(run, count, verdict, percent, std::wstring(verdict) == L"OK" ? kGreen : kRed, what);
}

// Against the model hue 113: red OK 100%, blue NG 312%.
void inspectScene(Run& run, int count, bool red, const std::string& what, DWORD boundMs = 0) {
    inspectPart(run, count, red, red ? L"OK" : L"NG", red ? L"100%" : L"312%", what, boundMs);
}

Model modelFor(int w, int h) {
    Model m;
    m.capWidth = w, m.capHeight = h;
    return m;
}

// --- Short frames ----------------------------------------------------------------

// Frames with fewer bytes than the format says are neither kept nor measured:
// an armed inspection waits for the first whole frame. First from the start,
// then mid-run after a verdict, then frames of another size than the program
// checked (a driver that changes its format on its own).
void scenarioShortFrames(const Args& a) {
    Run run(a.workdir, a.exe);
    Camera cam;
    cam.shortFrame = true;
    cam.scriptedCancel = true;
    HWND main = startProgram(run, cam, Settings::with(Model{}));
    if (main == nullptr) return;
    expectReady(run, "short frames");
    settleAfterReady(run);
    report.check(bringToFront(main), "main window becomes the active window");
    pressTrigger(run, VK_SPACE);
    report.check(run.waitFrames(30), "30 short frames delivered");
    report.check(controlText(main, CountLabel) == L"No. 0" && controlText(main, ResultLabel).empty(),
                 "short frames are not measured: counter \"No. 0\", no verdict",
                 "saw " + quoted(controlText(main, CountLabel)) + " " + quoted(controlText(main, ResultLabel)));
    expectModelButtonOnlyBeeps(run, "with short frames only");
    expectReady(run, "after the source dialog");
    cam.shortFrame = false;
    changeCamera(run, cam);
    // The inspection armed earlier runs on the first whole frame.
    expectVerdict(run, 1, L"OK", L"100%", kGreen, "first whole frame after Space");

    // Mid-run: a verdict on screen, then the frames turn short.
    cam.shortFrame = true;
    changeCamera(run, cam);
    expectNoInspection(run, 10, 1, L"OK", "short frames mid-run, nothing armed");
    expectShade(run, kGreen, "short frames mid-run, the verdict stays");
    report.check(bringToFront(main), "main window active");
    pressTrigger(run, VK_SPACE);
    expectShade(run, kWhite, "armed over short frames");
    expectText(run, PercentLabel, L"", "armed over short frames: percentage label");
    expectNoInspection(run, 30, 1, L"", "armed over short frames");
    expectModelButtonOnlyBeeps(run, "short frames mid-run");
    // Unlocked by the ready timer before any whole frame: its unlock would
    // whiten the label over a verdict given before it.
    expectReady(run, "short frames mid-run, after the source dialog");

    // Frames of 160 x 120 while the program checked 320 x 240: too few bytes
    // for the checked size, so the same as short frames.
    Camera smaller = cam;
    smaller.shortFrame = false;
    smaller.width = 160, smaller.height = 120;
    smaller.red = 0, smaller.blue = 255;
    changeCamera(run, smaller);
    expectNoInspection(run, 30, 1, L"", "160x120 frames after a 320x240 check");
    expectAlive(run, "160x120 frames");

    // Whole frames again: the inspection armed before runs on the first one,
    // on the blue part the camera shows now.
    Camera whole = smaller;
    whole.width = 320, whole.height = 240;
    changeCamera(run, whole);
    expectVerdict(run, 2, L"NG", L"312%", kRed, "first whole frame after the short ones");
    expectLayout(run, 320, 240, "after the short frames");
    expectAlive(run, "after the short frames");
    closeWithButton(run, main, "閉じる clicked");
}

// --- Size changed through the source dialog ------------------------------------------

struct SourceStep {
    const char* name;
    int width, height, bitCount;
    const wchar_t* box;  // nullptr: ready again
    ButtonStates after;
};

// The model is stored for 320 x 240; an inspection armed before the first
// step waits through all of them.
const SourceStep kSourceSteps[] = {
    {"160x120", 160, 120, 24, kMismatchText, {false, true, true}},
    // Button 4 stays as the dialog's lock left it: disabled.
    {"800x600", 800, 600, 24, kFrameSizeText, {false, false, false}},
    {"320x240 16-bit", 320, 240, 16, kRgb24Text, {false, false, false}},
    {"320x240 24-bit", 320, 240, 24, nullptr, {true, true, true}},
};

void scenarioSourceSize(const Args& a) {
    Run run(a.workdir, a.exe);
    Camera cam;
    HWND main = startProgram(run, cam, Settings::with(Model{}));
    if (main == nullptr) return;
    expectReady(run, "320x240 ready");
    settleAfterReady(run);
    inspectScene(run, 1, true, "before the size changes");

    // Armed with the frames held back, so that it cannot run before the dialog.
    report.check(bringToFront(main), "main window active");
    holdFrames(run, true);
    pressKey(VK_SPACE);
    expectShade(run, kWhite, "armed");
    int width = cam.width, height = cam.height;
    for (const SourceStep& s : kSourceSteps) {
        const std::string name = std::string("source dialog to ") + s.name;
        // The driver's file as it is now (size from the last dialog, frames
        // held), with the next choice for the dialog.
        Camera next = cam;
        next.width = width, next.height = height;
        next.deliver = false;
        next.scripted = true;
        next.nextWidth = s.width, next.nextHeight = s.height;
        std::string text = next.text() + "NextBitCount=" + num(s.bitCount) + "\r\n";
        writeFile(run.path(L"camsim.ini"), text);
        const std::size_t before = run.log().size();
        report.check(clickControl(main, SourceButton), name + ": 入力 clicked");
        parkCursor();
        const std::string applied = "dialog VIDEOSOURCE scripted ok: Width=" + num(s.width) + " Height=" +
                                    num(s.height) + " BitCount=" + num(s.bitCount);
        report.check(run.waitLog(applied, before), name + ": the driver's dialog changes the format");
        if (s.box != nullptr) expectBox(run, kErrorCaption, s.box, name);
        // The source dialog never re-fits the windows.
        expectLayout(run, 320, 240, name);
        expectButtons(run, s.after, name);
        if (s.box == nullptr) expectShade(run, kWhite, name + ", unlocked by the ready timer before frames resume");
        holdFrames(run, false);
        width = s.width, height = s.height;
        if (s.box != nullptr) {
            expectNoInspection(run, 20, 1, L"", name + ", frames of the new format");
            expectAlive(run, name);
            holdFrames(run, true);
        }
    }
    // Ready again: the armed inspection runs on the first ready frame.
    expectVerdict(run, 2, L"OK", L"100%", kGreen, "the inspection armed before the changes");
    expectButtons(run, {true, true, true}, "back at 320x240");
    expectNoBox(run, "back at 320x240");
    expectStartFocus(run, "back at 320x240");
    inspectScene(run, 3, false, "after the changes");
    closeWithButton(run, main, "閉じる clicked");
}

// --- The camera stops and resumes ----------------------------------------------------

void scenarioCameraStops(const Args& a) {
    Run run(a.workdir, a.exe);
    Camera cam;
    cam.scriptedCancel = true;
    HWND main = startProgram(run, cam, Settings::with(Model{}));
    if (main == nullptr) return;
    expectReady(run, "ready");
    settleAfterReady(run);
    inspectScene(run, 1, true, "camera running");

    holdFrames(run, true);
    const long stoppedAt = run.frames();
    report.check(holdsFor(3000, [&] {
                     return controlText(main, CountLabel) == L"No. 1" && controlText(main, ResultLabel) == L"OK";
                 }),
                 "camera stopped for 3 s: counter \"No. 1\" and \"OK\" stay");
    expectShade(run, kGreen, "camera stopped");
    expectButtons(run, {true, true, true}, "camera stopped");
    expectNoBox(run, "camera stopped");
    expectAlive(run, "camera stopped");

    // Space while no frame comes: armed at once, the inspection waits.
    report.check(bringToFront(main), "main window active");
    pressKey(VK_SPACE);
    expectShade(run, kWhite, "armed while stopped");
    expectText(run, ResultLabel, L"", "armed while stopped: result label");
    report.check(holdsFor(2000, [&] { return controlText(main, CountLabel) == L"No. 1"; }),
                 "armed while stopped: no inspection for 2 s");

    // The check after a dialog and the ready timer need no frames.
    reloadBySourceDialog(run, "camera stopped");
    expectShade(run, kGrey, "locked for the dialog while stopped");
    expectShade(run, kWhite, "unlocked by the ready timer while stopped");
    expectButtons(run, {true, true, true}, "after the dialog while stopped");
    report.check(run.frames() == stoppedAt, "no frame came while stopped", num(run.frames() - stoppedAt) + " frames");

    // A blue part when the camera resumes: the armed inspection runs on it.
    Camera blue = cam;
    blue.red = 0, blue.blue = 255;
    changeCamera(run, blue);
    expectVerdict(run, 2, L"NG", L"312%", kRed, "first frame after the camera resumes");
    inspectScene(run, 3, true, "camera running again");

    // Stopped and resumed over and over with triggers in between.
    for (int i = 0; i < 5 && run.running(); ++i) {
        holdFrames(run, true);
        pressKey(VK_SPACE);
        holdFrames(run, false);
        expectVerdict(run, 4 + i, L"OK", L"100%", kGreen, "stop, Space, resume #" + num(i + 1));
    }
    expectAlive(run, "after the stops");
    POINT closeBox{};
    report.check(findCloseBox(main, closeBox), "the close box is found on the caption");
    clickAt(closeBox);
    run.expectExitZero("close box clicked");
}

// --- The I/O unit unplugged and plugged back -----------------------------------------

// Two units (BFE/1002 and 12ED/1003); unit 1 can be unplugged.
std::string ioSimText(bool unit1Present) {
    std::string s = "[IoSim]\r\nUnits=2\r\n";
    const char* ids[2][2] = {{"0x0BFE", "0x1002"}, {"0x12ED", "0x1003"}};
    for (int i = 0; i < 2; ++i)
        s += "[Unit" + num(i + 1) + "]\r\nVendorID=" + ids[i][0] + "\r\nProductID=" + ids[i][1] +
             "\r\nInputLength=9\r\nOutputLength=9\r\nInput=255\r\nAnswer=now\r\nNoiseReports=0\r\nPresent=" +
             (i == 0 && !unit1Present ? "0" : "1") + "\r\n";
    return s;
}

bool writeIoSim(const Run& run, bool unit1Present) {
    return writeFile(run.path(L"iosim.ini"), ioSimText(unit1Present));
}

std::vector<std::string> ioLines(const Run& run) {
    std::string s;
    readFile(run.path(L"iosim.log"), s);
    std::vector<std::string> lines;
    std::size_t at = 0;
    for (std::size_t end; (end = s.find('\n', at)) != std::string::npos; at = end + 1) {
        const std::size_t space = s.find(' ', at);
        if (space < end) lines.push_back(s.substr(space + 1, end - space - 1));
    }
    return lines;
}

// Values written to port 1 of `unit` (reports "00 02 VV ..." with no
// read-request marker) from line `from` of iosim.log on.
std::vector<int> portCodes(const Run& run, std::size_t from, int unit) {
    const std::string head = "write unit=" + num(unit) + " bytes=00 02 ";
    std::vector<int> codes;
    const std::vector<std::string> lines = ioLines(run);
    for (std::size_t i = from; i < lines.size(); ++i)
        if (lines[i].compare(0, head.size(), head) == 0 && lines[i].size() >= head.size() + 2)
            codes.push_back(int(std::strtol(lines[i].substr(head.size(), 2).c_str(), nullptr, 16)));
    return codes;
}

long ioCount(const Run& run, std::size_t from, const std::string& prefix) {
    const std::vector<std::string> lines = ioLines(run);
    long n = 0;
    for (std::size_t i = from; i < lines.size(); ++i) n += lines[i].compare(0, prefix.size(), prefix) == 0;
    return n;
}

std::string codesText(const std::vector<int>& codes) {
    std::string s;
    for (int c : codes) s += (s.empty() ? "" : " ") + num(c);
    return "[" + s + "]";
}

// Port 1 of `unit` receives exactly `want` from line `from` on.
void expectCodes(const Run& run, std::size_t from, int unit, const std::vector<int>& want, const std::string& what) {
    waitUntil([&] { return portCodes(run, from, unit).size() >= want.size(); }, 30000);
    const std::vector<int> got = portCodes(run, from, unit);
    report.check(got == want, what + ": port 1 of unit " + num(unit) + " receives " + codesText(want),
                 "saw " + codesText(got));
}

void scenarioIoReplug(const Args& a) {
    const std::wstring folder = a.workdir;
    Settings settings = Settings::with(Model{});
    settings.set("UsbUse", "1");
    settings.set("UsbNo", "1");
    {
        Run run(folder, a.exe);
        report.check(writeIoSim(run, true), "iosim.ini: two units");
        HWND main = startProgram(run, Camera{}, settings);
        if (main == nullptr) return;
        expectReady(run, "unit 1 in use");
        expectCodes(run, 0, 1, {0}, "start-up idle code");
        settleAfterReady(run);
        std::size_t mark = ioLines(run).size();
        inspectScene(run, 1, true, "plugged in");
        expectCodes(run, mark, 1, {1, 2}, "plugged in");

        report.check(writeIoSim(run, false), "iosim.ini: unit 1 unplugged");
        report.check(waitUntil([&] { return ioCount(run, 0, "unplugged unit=1") == 1; }, 30000),
                     "the simulator lets go of unit 1");
        report.check(waitUntil([&] { return windowText(main).find(L"［I/Oエラー］") != std::wstring::npos; }, 5000),
                     "unplugged: the title is marked", quoted(windowText(main)));
        // Lost: ready frames no longer wait on it, and nothing is written.
        mark = ioLines(run).size();
        inspectScene(run, 2, false, "unplugged");
        expectAlive(run, "unplugged");
        report.check(portCodes(run, mark, 1).empty() && portCodes(run, mark, 2).empty(),
                     "unplugged: no code reaches either unit",
                     "unit 1 " + codesText(portCodes(run, mark, 1)) + ", unit 2 " + codesText(portCodes(run, mark, 2)));

        // Plugged back: opened again on its own, idle first, then the codes.
        mark = ioLines(run).size();
        report.check(writeIoSim(run, true), "iosim.ini: unit 1 plugged back");
        report.check(waitUntil([&] { return windowText(main) == kMainTitle; }, 10000),
                     "plugged back: the mark goes", quoted(windowText(main)));
        expectCodes(run, mark, 1, {0}, "plugged back: idle code");
        settleAfterReady(run);
        mark = ioLines(run).size();
        inspectScene(run, 3, true, "plugged back");
        expectCodes(run, mark, 1, {1, 2}, "plugged back");
        report.check(portCodes(run, 0, 2).empty(), "unit 2 (not in use) receives nothing");
        expectButtons(run, {true, true, true}, "plugged back");
        expectNoBox(run, "plugged back");
        closeWithButton(run, main, "閉じる clicked after the replug");
    }
    // The next start opens the unit again and the codes come back.
    Run again(folder, a.exe);
    const std::size_t mark = ioLines(again).size();
    HWND main = startProgram(again, Camera{});
    if (main == nullptr) return;
    expectReady(again, "restarted with unit 1 plugged in");
    expectCodes(again, mark, 1, {0}, "restart: idle code");
    settleAfterReady(again);
    const std::size_t inspect = ioLines(again).size();
    inspectScene(again, 1, false, "restarted");
    expectCodes(again, inspect, 1, {1, 4}, "restarted");
    clickControl(main, CloseButton);
    again.expectExitZero("閉じる clicked after the restart");
}

// --- The settings file replaced and deleted while the program runs -------------------

void scenarioSettingsSwapped(const Args& a) {
    Run run(a.workdir, a.exe);
    Camera cam;
    cam.scriptedCancel = true;
    const Settings first = Settings::with(Model{});
    HWND main = startProgram(run, cam, first);
    if (main == nullptr) return;
    expectReady(run, "model hue 113");
    settleAfterReady(run);
    inspectScene(run, 1, true, "first file");

    // Another valid file: blue model hue 353, tolerance 5, another region,
    // lower-case names and LF line ends after a section of its own.
    const std::string second =
        "; replaced by hand\n[Other]\nx=1\n[videocap]\nleft=100\ntop=100\nacapwidth=320\nacapheight=240\n"
        "aleft=10\natop=10\nawidth=60\naheight=60\nadata129=353\najudge=5\nabuzzer=1\n";
    report.check(writeFile(run.path(L"quorlin.ini"), second), "quorlin.ini replaced by another valid file");
    // Until a check reloads it, the loaded model stays in force.
    inspectScene(run, 2, true, "replaced, not yet reloaded");
    reloadBySourceDialog(run, "replaced");
    expectReady(run, "replaced, reloaded");
    expectStartFocus(run, "replaced, reloaded");
    inspectPart(run, 3, true, L"NG", L"32%", "red part against the new model hue 353");
    inspectPart(run, 4, false, L"OK", L"100%", "blue part against the new model hue 353");

    // A valid file for another camera size.
    report.check(writeFile(run.path(L"quorlin.ini"), Settings::with(modelFor(640, 480)).text()),
                 "quorlin.ini replaced by a file with a 640x480 model");
    reloadBySourceDialog(run, "640x480 model");
    expectBox(run, kErrorCaption, kMismatchText, "640x480 model reloaded");
    expectButtons(run, {false, true, true}, "640x480 model reloaded");

    // Deleted: nothing reads it until the next check, which finds no model.
    report.check(writeFile(run.path(L"quorlin.ini"), second), "quorlin.ini back to the blue model");
    reloadBySourceDialog(run, "blue model again");
    expectReady(run, "blue model again");
    report.check(DeleteFileW(run.path(L"quorlin.ini").c_str()) != 0, "quorlin.ini deleted");
    inspectPart(run, 5, false, L"OK", L"100%", "deleted, not yet reloaded");
    report.check(!fileExists(run.path(L"quorlin.ini")), "an inspection does not bring the file back");
    reloadBySourceDialog(run, "deleted");
    expectBox(run, kErrorCaption, kNoModelText, "deleted, reloaded");
    expectButtons(run, {false, true, true}, "deleted, reloaded");
    report.check(!fileExists(run.path(L"quorlin.ini")), "the check does not bring the file back");

    // Armed without a model; a file put back makes it ready and the armed
    // inspection runs.
    report.check(bringToFront(main), "main window active");
    pressTrigger(run, VK_SPACE);
    expectNoInspection(run, 20, 5, L"", "armed without a model");
    // The frames are held until the ready timer has unlocked the controls:
    // its unlock whitens the label, also over a verdict given before it.
    holdFrames(run, true);
    run.writeSettings(first);
    reloadBySourceDialog(run, "file put back");
    expectShade(run, kWhite, "file put back, unlocked by the ready timer");
    holdFrames(run, false);
    expectVerdict(run, 6, L"NG", L"312%", kRed, "the armed inspection once the file is back");

    // Deleted again before closing: the program writes back only what it
    // writes on purpose, its position.
    report.check(DeleteFileW(run.path(L"quorlin.ini").c_str()) != 0, "quorlin.ini deleted again");
    expectAlive(run, "before closing");
    closeWithButton(run, main, "閉じる clicked without a settings file");
    expectSettingsFile(run, "[VideoCap]\r\nLeft=100\r\nTop=100\r\n", "after closing");
}

// --- Hostile values, read again at each check ----------------------------------------

const char kHuge[] = "99999999999";
const char kHugeNegative[] = "-99999999999";

// One model key (or two) given a hostile value on top of the 320 x 240 model
// with region (40, 30) 100 x 80, hue 113, tolerance 10, buzzer 1. With a box
// the check refuses; without, a red part is inspected.
struct ModelValue {
    const char* key;
    const char* value;
    const char* key2;  // second key, or nullptr
    const char* value2;
    const wchar_t* box;
    const wchar_t* verdict;
    const wchar_t* percent;
};

const ModelValue kRegionValues[] = {
    {"ALeft", "-5", nullptr, nullptr, kRegionOutsideText, nullptr, nullptr},
    {"ALeft", kHuge, nullptr, nullptr, kRegionOutsideText, nullptr, nullptr},
    {"ALeft", "abc", nullptr, nullptr, nullptr, L"OK", L"100%"},  // reads 0
    {"ALeft", "", nullptr, nullptr, nullptr, L"OK", L"100%"},     // default 10
    {"ATop", "-5", nullptr, nullptr, kRegionOutsideText, nullptr, nullptr},
    {"ATop", kHuge, nullptr, nullptr, kRegionOutsideText, nullptr, nullptr},
    {"ATop", "abc", nullptr, nullptr, nullptr, L"OK", L"100%"},
    {"ATop", "", nullptr, nullptr, nullptr, L"OK", L"100%"},
    {"AWidth", "-5", nullptr, nullptr, kRegionOutsideText, nullptr, nullptr},
    {"AWidth", kHuge, nullptr, nullptr, kRegionOutsideText, nullptr, nullptr},
    {"AWidth", "abc", nullptr, nullptr, kRegionOutsideText, nullptr, nullptr},  // 0: no pixels
    {"AWidth", "", nullptr, nullptr, nullptr, L"OK", L"100%"},                  // default 60
    {"AHeight", "-5", nullptr, nullptr, kRegionOutsideText, nullptr, nullptr},
    {"AHeight", kHuge, nullptr, nullptr, kRegionOutsideText, nullptr, nullptr},
    {"AHeight", "abc", nullptr, nullptr, kRegionOutsideText, nullptr, nullptr},
    {"AHeight", "", nullptr, nullptr, nullptr, L"OK", L"100%"},
    {"AWidth", "0", nullptr, nullptr, kRegionOutsideText, nullptr, nullptr},
    {"AHeight", "0", nullptr, nullptr, kRegionOutsideText, nullptr, nullptr},
    {"AWidth", "2147483647", nullptr, nullptr, kRegionOutsideText, nullptr, nullptr},
    {"AHeight", "2147483647", "ATop", "0", kRegionOutsideText, nullptr, nullptr},
    {"ALeft", "100000", "ATop", "100000", kRegionOutsideText, nullptr, nullptr},
    {"ALeft", "2147483647", "AWidth", "2147483647", kRegionOutsideText, nullptr, nullptr},
    {"ALeft", "-2147483648", "AWidth", "2147483647", kRegionOutsideText, nullptr, nullptr},
    {"ALeft", kHugeNegative, "ATop", kHugeNegative, kRegionOutsideText, nullptr, nullptr},
    {"ALeft", "220", "ATop", "160", nullptr, L"OK", L"100%"},  // touches the right and bottom edges
    {"ALeft", "221", nullptr, nullptr, kRegionOutsideText, nullptr, nullptr},
    {"ALeft", " +40 ", "ATop", "30px", nullptr, L"OK", L"100%"},
};

const ModelValue kCaptureValues[] = {
    {"ACapWidth", "-5", nullptr, nullptr, kNoModelText, nullptr, nullptr},
    {"ACapWidth", kHuge, nullptr, nullptr, kMismatchText, nullptr, nullptr},
    {"ACapWidth", "abc", nullptr, nullptr, kNoModelText, nullptr, nullptr},
    {"ACapWidth", "", nullptr, nullptr, kNoModelText, nullptr, nullptr},
    {"ACapHeight", "-5", nullptr, nullptr, kNoModelText, nullptr, nullptr},
    {"ACapHeight", kHuge, nullptr, nullptr, kMismatchText, nullptr, nullptr},
    {"ACapHeight", "abc", nullptr, nullptr, kNoModelText, nullptr, nullptr},
    {"ACapHeight", "", nullptr, nullptr, kNoModelText, nullptr, nullptr},
    {"ACapWidth", kHugeNegative, "ACapHeight", kHuge, kNoModelText, nullptr, nullptr},
    {"ACapWidth", "320abc", "ACapHeight", " 240", nullptr, L"OK", L"100%"},
};

const ModelValue kJudgementValues[] = {
    {"AData129", "-5", nullptr, nullptr, nullptr, L"NG", L"-2260%"},
    {"AData129", kHuge, nullptr, nullptr, nullptr, L"NG", L"0%"},  // 2147483647
    {"AData129", "abc", nullptr, nullptr, nullptr, L"NG", L"---%"},  // 0: no percentage
    {"AData129", "", nullptr, nullptr, nullptr, L"NG", L"377%"},     // default 30
    {"AData129", kHugeNegative, nullptr, nullptr, nullptr, L"NG", L"0%"},
    {"AData129", "113xyz", nullptr, nullptr, nullptr, L"OK", L"100%"},
    {"AJudge", "-5", nullptr, nullptr, nullptr, L"NG", L"100%"},  // band 118 to 108: empty
    {"AJudge", kHuge, nullptr, nullptr, nullptr, L"OK", L"100%"},
    {"AJudge", "abc", nullptr, nullptr, nullptr, L"OK", L"100%"},  // 0: exactly 113
    {"AJudge", "", nullptr, nullptr, nullptr, L"OK", L"100%"},
    {"AJudge", kHugeNegative, nullptr, nullptr, nullptr, L"NG", L"100%"},
    // Beyond the trackbar's 50 the band is as wide as stored: 110 to 230,
    // then 114 to 226.
    {"AJudge", "60", "AData129", "170", nullptr, L"OK", L"66%"},
    {"AJudge", "56", "AData129", "170", nullptr, L"NG", L"66%"},
    {"ABuzzer", "-5", nullptr, nullptr, nullptr, L"OK", L"100%"},
    {"ABuzzer", kHuge, nullptr, nullptr, nullptr, L"OK", L"100%"},
    {"ABuzzer", "abc", nullptr, nullptr, nullptr, L"OK", L"100%"},
    {"ABuzzer", "", nullptr, nullptr, nullptr, L"OK", L"100%"},
    {"ABuzzer", "0", "AJudge", "-1", nullptr, L"NG", L"100%"},
    {"ABuzzer", "4", "AJudge", "0", nullptr, L"OK", L"100%"},
};

std::string valueName(const ModelValue& v) {
    std::string s = std::string(v.key) + "=\"" + v.value + "\"";
    if (v.key2 != nullptr) s += " " + std::string(v.key2) + "=\"" + v.value2 + "\"";
    return s;
}

// One program; every row replaces the file and reloads it through a
// cancelled source dialog, then inspects when the check made it ready.
void scenarioModelValues(const Args& a, const ModelValue* rows, std::size_t n) {
    Run run(a.workdir, a.exe);
    Camera cam;
    cam.scriptedCancel = true;
    HWND main = startProgram(run, cam, Settings::with(Model{}));
    if (main == nullptr) return;
    expectReady(run, "plain model");
    int count = 0;
    for (std::size_t i = 0; i < n && run.running(); ++i) {
        const ModelValue& v = rows[i];
        const std::string name = valueName(v);
        Settings s = Settings::with(Model{});
        s.set(v.key, v.value);
        if (v.key2 != nullptr) s.set(v.key2, v.value2);
        run.writeSettings(s);
        reloadBySourceDialog(run, name);
        if (v.box != nullptr) {
            expectBox(run, kErrorCaption, v.box, name);
            expectButtons(run, {false, true, true}, name + ", refused");
            expectAlive(run, name);
            continue;
        }
        expectReady(run, name);
        expectStartFocus(run, name);
        // The start button: its click counts also when it lands in a pump.
        report.check(clickControl(main, StartButton), name + ": 検査開始 clicked");
        parkCursor();
        ++count;
        expectVerdict(run, count, v.verdict, v.percent, std::wstring(v.verdict) == L"OK" ? kGreen : kRed, name);
    }
    expectAlive(run, "after every value");
    closeWithButton(run, main, "閉じる clicked");
}

// --- Hostile values read at start-up -------------------------------------------------

const char* const kStartupKeys[] = {"Left",   "Top",     "ACapWidth", "ACapHeight", "ALeft",  "ATop",  "AWidth",
                                    "AHeight", "AData129", "AJudge",   "ABuzzer",    "UsbUse", "UsbNo", "UsbXor"};

// Every key the program reads, all with the same value, or a plain model
// with hostile I/O keys. Two units are attached.
struct StartupValues {
    const char* name;
    const char* all;  // every key; nullptr: plain model and the three below
    const char* usbUse;
    const char* usbNo;
    const char* usbXor;
    int left, top;             // where the window opens
    bool home;                 // brought back to (0, 0) by Home before closing
    const wchar_t* ioBox;      // before the main window
    const wchar_t* modelBox;   // after it
    int unit;                  // unit receiving codes; 0: none
    bool inverted;
};

// A position is taken as stored, off the screen too, up to a billion pixels
// either way: beyond, the window's rectangle would leave the 32-bit range
// (and -2147483648 would ask for the system's default position).
const int kFarthest = 1 << 30;

const StartupValues kStartupValues[] = {
    {"every key -5", "-5", nullptr, nullptr, nullptr, -5, -5, false, nullptr, kNoModelText, 0, false},
    {"every key 99999999999", kHuge, nullptr, nullptr, nullptr, kFarthest, kFarthest, true, nullptr, kMismatchText, 0,
     false},
    {"every key -99999999999", kHugeNegative, nullptr, nullptr, nullptr, -kFarthest, -kFarthest, true, nullptr,
     kNoModelText, 0, false},
    {"every key abc", "abc", nullptr, nullptr, nullptr, 0, 0, false, nullptr, kNoModelText, 0, false},
    {"every key empty", "", nullptr, nullptr, nullptr, 100, 100, false, nullptr, kNoModelText, 0, false},
    {"every key 1073741824", "1073741824", nullptr, nullptr, nullptr, kFarthest, kFarthest, true, nullptr,
     kMismatchText, 0, false},
    {"every key -2147483648", "-2147483648", nullptr, nullptr, nullptr, -kFarthest, -kFarthest, true, nullptr,
     kNoModelText, 0, false},
    {"every key -1073741824", "-1073741824", nullptr, nullptr, nullptr, -kFarthest, -kFarthest, true, nullptr,
     kNoModelText, 0, false},
};

const StartupValues kStartupIoValues[] = {
    {"UsbNo 99999999999", nullptr, "1", kHuge, nullptr, 100, 100, false, kStoredUnitMissingText, nullptr, 0, false},
    {"UsbNo abc", nullptr, "1", "abc", nullptr, 100, 100, false, kStoredUnitMissingText, nullptr, 0, false},
    {"UsbNo empty", nullptr, "1", "", nullptr, 100, 100, false, kStoredUnitMissingText, nullptr, 0, false},
    {"UsbUse -255 (low byte 1), UsbXor -255", nullptr, "-255", "1", "-255", 100, 100, false, nullptr, nullptr, 1,
     true},
    {"UsbXor 99999999999 (low byte 255)", nullptr, "1", "2", kHuge, 100, 100, false, nullptr, nullptr, 2, false},
    {"UsbUse 1abc, UsbNo \" 1 \", UsbXor abc", nullptr, "1abc", " 1 ", "abc", 100, 100, false, nullptr, nullptr, 1,
     false},
    {"UsbUse 99999999999 (low byte 255)", nullptr, kHuge, "1", "1", 100, 100, false, nullptr, nullptr, 0, false},
    {"UsbUse -5", nullptr, "-5", "1", nullptr, 100, 100, false, nullptr, nullptr, 0, false},
    {"UsbNo -99999999999", nullptr, "1", kHugeNegative, nullptr, 100, 100, false, kStoredUnitMissingText, nullptr, 0,
     false},
    {"UsbUse \" 1\", UsbXor -5 (low byte 251)", nullptr, " 1", "1", "-5", 100, 100, false, nullptr, nullptr, 1, false},
    {"UsbXor empty", nullptr, "1", "2", "", 100, 100, false, nullptr, nullptr, 2, false},
};

void startupRow(const Args& a, const StartupValues& v, int index) {
    const std::string name = v.name;
    const std::wstring folder = a.workdir + L"\\start" + std::to_wstring(index);
    CreateDirectoryW(folder.c_str(), nullptr);
    Run run(folder, a.exe);
    run.writeCamera(Camera{});
    report.check(writeIoSim(run, true), name + ": iosim.ini with two units");
    Settings s = Settings::with(Model{});
    if (v.all != nullptr) {
        s = Settings{};
        for (const char* k : kStartupKeys) s.set(k, v.all);
    } else {
        s.set("UsbUse", v.usbUse);
        s.set("UsbNo", v.usbNo);
        if (v.usbXor != nullptr) s.set("UsbXor", v.usbXor);
    }
    run.writeSettings(s);
    // Started by hand: a start-up box may come before the main window.
    if (!run.start()) return;
    if (v.ioBox != nullptr) {
        Box box;
        const bool shown = waitBox(run.pid(), box);
        report.check(shown && box.caption == kIoCaption && box.text == v.ioBox,
                     name + ": start-up box " + quoted(v.ioBox), "saw " + quoted(box.caption) + " " + quoted(box.text));
        if (shown) report.check(clickBoxOk(box), name + ": OK closes the start-up box");
    }
    HWND main = run.waitMain();
    if (main == nullptr) return;
    if (v.modelBox != nullptr) expectBox(run, kErrorCaption, v.modelBox, name);
    expectPosition(run, v.left, v.top, name);
    expectLayout(run, 320, 240, name);
    const ButtonStates states{v.modelBox == nullptr, true, true};
    expectButtons(run, states, name);
    expectAlive(run, name);
    if (v.unit != 0) {
        expectCodes(run, 0, v.unit, {v.inverted ? 255 : 0}, name + ", start-up idle code");
        expectCodes(run, 0, 3 - v.unit, {}, name + ", the other unit");
    } else {
        report.check(portCodes(run, 0, 1).empty() && portCodes(run, 0, 2).empty(), name + ": no code at start-up");
    }
    if (v.modelBox == nullptr) {
        settleAfterReady(run);
        const std::size_t mark = ioLines(run).size();
        inspectScene(run, 1, true, name);
        if (v.unit != 0)
            expectCodes(run, mark, v.unit, v.inverted ? std::vector<int>{254, 253} : std::vector<int>{1, 2}, name);
        else
            report.check(portCodes(run, mark, 1).empty() && portCodes(run, mark, 2).empty(),
                         name + ": the inspection writes no code");
    }
    int left = v.left, top = v.top;
    if (v.home) {
        // Home brings the window from wherever it is to (0, 0), whole.
        report.check(bringToFront(main), name + ": main window active");
        holdFrames(run, true);
        keyEvent(VK_HOME, false);
        const bool moved = waitUntil([&] {
            const RECT r = windowRect(main);
            return r.left == 0 && r.top == 0;
        });
        keyEvent(VK_HOME, true);
        holdFrames(run, false);
        report.check(moved, name + ": Home moves the window to (0, 0)");
        expectLayout(run, 320, 240, name + ", after Home");
        left = top = 0;
    }
    closeWithButton(run, main, name + ", 閉じる clicked");
    // Only Left and Top change; every hostile value stays as it was written.
    s.set("Left", num(left));
    s.set("Top", num(top));
    expectSettingsFile(run, s.text(), name + ", after closing");
}

void scenarioStartupValues(const Args& a, const StartupValues* rows, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) startupRow(a, rows[i], int(i));
}

// --- A settings file of 50 MB --------------------------------------------------------

// 50 MB of another section's lines, one value of a million leading zeros,
// then the model's section last.
void scenarioHugeFile(const Args& a) {
    Run run(a.workdir, a.exe);
    run.writeCamera(Camera{});
    std::string bytes = "; notes kept by hand\r\n[Notes]\r\n";
    const std::size_t target = std::size_t(50) << 20;
    bytes.reserve(target + (std::size_t(2) << 20));
    for (long i = 0; bytes.size() < target; ++i) {
        char line[160];
        std::snprintf(line, sizeof line, "Note%ld=part %ld checked, hue within the band, nothing to report here\r\n",
                      i, i);
        bytes += line;
    }
    // No position stored: closing appends it to the section at the end.
    Settings s;
    for (const auto& kv : Settings::with(Model{}).keys)
        if (kv.first != "Left" && kv.first != "Top") s.set(kv.first, kv.second);
    s.set("AJudge", std::string(1000000, '0') + "10");
    bytes += s.text();
    report.check(writeFile(run.path(L"quorlin.ini"), bytes),
                 "a settings file of " + num(static_cast<long long>(bytes.size() >> 20)) + " MB written");
    const DWORD t0 = GetTickCount();
    HWND main = startProgram(run);
    if (main == nullptr) return;
    expectReady(run, "50 MB settings file");
    const DWORD t1 = GetTickCount();
    report.line("start to ready with the 50 MB file: " + num(t1 - t0) + " ms");
    expectLayout(run, 320, 240, "50 MB settings file");
    expectPosition(run, 100, 100, "50 MB settings file");
    settleAfterReady(run);
    inspectScene(run, 1, true, "50 MB settings file");
    inspectScene(run, 2, false, "50 MB settings file");
    const DWORD t2 = GetTickCount();
    closeWithButton(run, main, "閉じる clicked");
    const DWORD t3 = GetTickCount();
    report.line("閉じる to exit (writes the position into the 50 MB file): " + num(t3 - t2) + " ms");
    std::string after;
    readFile(run.path(L"quorlin.ini"), after);
    const std::string want = bytes + "Left=100\r\nTop=100\r\n";
    report.check(after.size() == want.size() && after == want,
                 "after closing: the 50 MB file is kept byte for byte, the position appended to its section",
                 "size " + num(static_cast<long long>(after.size())) + ", wanted " +
                     num(static_cast<long long>(want.size())));
}

}  // namespace

void addFaultScenarios(std::vector<Scenario>& scenarios) {
    scenarios.push_back({"short-frames", scenarioShortFrames});
    scenarios.push_back({"fault-source-size", scenarioSourceSize});
    scenarios.push_back({"fault-camera-stops", scenarioCameraStops});
    scenarios.push_back({"fault-io-replug", scenarioIoReplug});
    scenarios.push_back({"fault-settings-swapped", scenarioSettingsSwapped});
    scenarios.push_back({"settings-values-region", [](const Args& a) {
                             scenarioModelValues(a, kRegionValues, sizeof kRegionValues / sizeof kRegionValues[0]);
                         }});
    scenarios.push_back({"settings-values-capture", [](const Args& a) {
                             scenarioModelValues(a, kCaptureValues, sizeof kCaptureValues / sizeof kCaptureValues[0]);
                         }});
    scenarios.push_back({"settings-values-judgement", [](const Args& a) {
                             scenarioModelValues(a, kJudgementValues,
                                                 sizeof kJudgementValues / sizeof kJudgementValues[0]);
                         }});
    scenarios.push_back({"settings-values-startup", [](const Args& a) {
                             scenarioStartupValues(a, kStartupValues, sizeof kStartupValues / sizeof kStartupValues[0]);
                         }});
    scenarios.push_back({"settings-values-io", [](const Args& a) {
                             scenarioStartupValues(a, kStartupIoValues,
                                                   sizeof kStartupIoValues / sizeof kStartupIoValues[0]);
                         }});
    scenarios.push_back({"settings-huge-file", scenarioHugeFile});
}

}  // namespace e2e
