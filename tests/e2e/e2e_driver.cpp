// End-to-end driver: runs one operator scenario against quorlin.exe inside
// the same Wine desktop. It prepares the working folder, starts the program
// there, acts through real input or the messages an operator's action turns
// into, and checks only what an operator sees (windows, texts, states,
// pixels on the screen) and what the program leaves behind (settings file,
// exit code). The camera simulator's log serves as a clock and as a record
// of what the program asked of the capture driver.
//
//   e2e_driver.exe SCENARIO WORKDIR QUORLIN_EXE
//   e2e_driver.exe bench WORKDIR QUORLIN_EXE [TRIGGERS]
//
// Every check prints one line; the last line is "N passed, M failed". All
// lines also go to WORKDIR\result.txt. Exit code 0 only when all passed.
#include "tests/e2e/e2e_support.h"

using namespace e2e;

namespace {

// --- Scenarios ---------------------------------------------------------------


void fatalBoxThenExit(Run& run, const wchar_t* text, bool mainWindowExpected) {
    // Each fatal box is judged in a fixed order: the texts and the main window are read while the
    // box is up, and only then is OK clicked, because the program is expected to end at that
    // click.
    Box box;
    const bool shown = waitBox(run.pid(), box);
    report.check(shown, "fatal box appears");
    // Without a box there is nothing to compare or click, so the scenario stops here; the failed
    // check above is already on record.
    if (!shown) return;
    report.check(box.caption == kFatalCaption, "fatal box caption " + quoted(kFatalCaption), "saw " + quoted(box.caption));
    report.check(box.text == text, "fatal box text " + quoted(text), "saw " + quoted(box.text));
    const HWND main = findMainWindow(run.pid());
    report.check((main != nullptr) == mainWindowExpected,
                 mainWindowExpected ? "the main window exists behind the fatal box"
                                    : "no main window exists behind the fatal box");
    report.check(clickBoxOk(box), "OK closes the fatal box");
    // A fatal start still has to end with exit code 0; the box is the only sign of failure an
    // operator gets.
    run.expectExitZero("after the fatal box");
}

// Controls of the main window: id, text, client position and size.
struct ControlRow {
    // The id finds the control among the main window's children, and it also names the control in
    // the check lines.
    int id;
    const wchar_t* text;
    // Pixels in the main window's client area. Width and height are compared with right minus left
    // and bottom minus top, so the start button at (10, 20) with 55x39 has right 65 and bottom 59.
    int x, y, width, height;
};

// The texts are those of a start without any inspection: the counter stands at No. 0, and the
// percentage and result labels are empty. A row is only right for that moment, since verdicts
// change all three texts.
const ControlRow kControls[] = {
    {PercentLabel, L"", 64, 5, 55, 12},        {StartButton, L"検査開始", 10, 20, 55, 39},
    {IoButton, L"I/O", 128, 20, 50, 19},       {ModelButton, L"モデル", 128, 41, 50, 19},
    {CountLabel, L"No. 0", 10, 5, 55, 15},     {ResultLabel, L"", 64, 20, 55, 39},
    {FormatButton, L"形式", 190, 20, 23, 39},  {SourceButton, L"入力", 214, 20, 23, 39},
    {CompressionButton, L"圧縮", 238, 20, 23, 39}, {VideoGroup, L"ビデオ設定", 183, 6, 86, 62},
    {CloseButton, L"閉じる", 277, 20, 39, 39}, {MakerLink, L"Marrowby", 272, 2, 49, 15},
};

// Starts the program with no settings at all, so it has to come up at its default position and
// report that there is no model. It then compares the whole window with the table above, closes it
// through the caption, and reads the settings file left behind.
void scenarioFreshStart(const Args& a) {
    Run run(a.workdir, a.exe);
    // A settings file left in the folder could supply a position and a model, and the default
    // position and the no-model box below would then prove nothing.
    report.check(!fileExists(run.path(L"quorlin.ini")), "no settings file before the start");
    HWND main = startProgram(run, Camera{});
    if (main == nullptr) return;
    expectPosition(run, 100, 100, "fresh start");
    expectBox(run, kErrorCaption, kNoModelText, "fresh start");
    expectLayout(run, 320, 240, "fresh start, 320x240 camera");
    // In this driver the first of the three states is expected true only once the program is
    // ready, so without a model it has to stay false.
    expectButtons(run, {false, true, true}, "after the no-model box");
    expectButtonsStay(run, {false, true, true}, "after the ready logic");
    for (const ControlRow& c : kControls) {
        HWND h = control(main, c.id);
        const std::string name = "control " + num(c.id);
        // A missing control has no text or rectangle to read, so its other checks are skipped
        // while the remaining rows are still checked.
        if (!report.check(h != nullptr, name + " exists")) continue;
        report.check(windowText(h) == c.text, name + " text " + quoted(c.text), "saw " + quoted(windowText(h)));
        const RECT r = childRect(main, h);
        report.check(r.left == c.x && r.top == c.y && r.right - r.left == c.width && r.bottom - r.top == c.height,
                     name + " at (" + num(c.x) + ", " + num(c.y) + ") " + num(c.width) + "x" + num(c.height),
                     "saw (" + num(r.left) + ", " + num(r.top) + ") " + num(r.right - r.left) + "x" +
                         num(r.bottom - r.top));
    }
    const LONG style = GetWindowLongW(main, GWL_STYLE), ex = GetWindowLongW(main, GWL_EXSTYLE);
    report.check((ex & WS_EX_TOPMOST) != 0, "main window is always on top");
    // WS_CAPTION is made of two bits, so the style is compared with the whole mask; a test for
    // non-zero would also accept a window with a plain border.
    report.check((style & (WS_CAPTION | WS_SYSMENU)) == (WS_CAPTION | WS_SYSMENU) &&
                     (style & (WS_THICKFRAME | WS_MINIMIZEBOX | WS_MAXIMIZEBOX)) == 0,
                 "main window has caption and close box, no sizing border, no minimise or maximise box");
    POINT closeBox{};
    const bool found = findCloseBox(main, closeBox);
    report.check(found, "the close box is found on the caption");
    // Without a point to click the program cannot be closed as an operator would do it, so the
    // checks on exit and on the settings file have no basis.
    if (!found) return;
    clickAt(closeBox);
    run.expectExitZero("close box clicked");
    // The log is read after the exit, when the program can add nothing more. The space at the end
    // of the pattern makes lParam exactly 0; without it a longer value that begins with 0 would
    // match too.
    report.check(run.log().find("msg WM_CAP_SET_CALLBACK_FRAME wParam=0 lParam=0 ") != std::string::npos,
                 "the close request stops frame delivery before shutdown");
    // With no model stored, the position is all that may be written. The comparison takes in the
    // line ends and the order of the keys.
    expectSettingsFile(run, "[VideoCap]\r\nLeft=100\r\nTop=100\r\n", "after closing");
}

// Runs three inspections with three different triggers and changes the scene between them, so each
// verdict has to come from its own trigger. It then follows the lock and unlock around a driver
// dialog, and ends with the close button.
void scenarioReadyInspect(const Args& a) {
    Run run(a.workdir, a.exe);
    Camera cam;
    Model model;
    model.buzzer = 2;
    // Kept until the end, because the file written at closing is compared with this same text.
    const Settings settings = Settings::with(model);
    HWND main = startProgram(run, cam, settings);
    if (main == nullptr) return;
    expectReady(run, "ready start");
    expectText(run, CountLabel, L"No. 0", "before any inspection: counter");
    expectText(run, ResultLabel, L"", "before any inspection: result label");
    settleAfterReady(run);
    report.check(bringToFront(main), "main window becomes the active window");
    pressTrigger(run, VK_SPACE);
    expectVerdict(run, 1, L"OK", L"100%", kGreen, "Space on a red part");
    expectShadeStays(run, kGreen, L"OK", "OK verdict");
    expectLayout(run, 320, 240, "ready");
    expectOutline(run, model.region, kRed, "ready, solid red");

    // Only the colour differs from the first camera. The frame size stays the same, so the model
    // still fits and the program stays ready.
    Camera blue = cam;
    blue.red = 0, blue.blue = 255;
    changeCamera(run, blue);
    report.check(bringToFront(main), "main window is still the active window");
    pressTrigger(run, VK_RETURN);
    // The counter goes from 1 to 2 on an NG part, so it counts inspections and not only good
    // parts.
    expectVerdict(run, 2, L"NG", L"312%", kRed, "Enter on a blue part");
    expectShadeStays(run, kRed, L"NG", "NG verdict");

    // Back to the red scene before the third trigger: the expected OK and 100% differ from the NG
    // and 312% on show, so a start button without effect cannot pass.
    changeCamera(run, cam);
    clickControl(main, StartButton);
    parkCursor();
    expectVerdict(run, 3, L"OK", L"100%", kGreen, "start button on a red part");

    // A driver dialog locks the controls (grey label, texts emptied); when the
    // check after it is ready, the ready timer unlocks them a second later.
    // Nothing activates the window meanwhile, so the grey stays until then.
    Camera cancel = cam;
    cancel.scriptedCancel = true;
    changeCamera(run, cancel);
    // The log's length before the click marks where to search from, so a line written earlier
    // cannot be taken for this dialog. The other dialog checks use the same mark.
    const std::size_t before = run.log().size();
    report.check(clickControl(main, SourceButton), "入力 clicked");
    parkCursor();
    const std::string dialogLine = "dialog VIDEOSOURCE scripted cancel";
    report.check(run.waitLog(dialogLine, before), "the driver's source dialog runs");
    expectShade(run, kGrey, "locked for the dialog");
    expectText(run, ResultLabel, L"", "locked: result label");
    expectText(run, PercentLabel, L"", "locked: percentage label");
    // The lock empties the result and percentage labels but has to leave the counter alone; it
    // still shows the three inspections made above.
    expectText(run, CountLabel, L"No. 3", "locked: counter kept");
    expectShade(run, kWhite, "unlocked by the ready timer");
    // Ready frames are at least 100 ms apart: an unlock a second after the
    // dialog comes several frames after it, never at once.
    const std::string log = run.log();
    // The position may be npos when the dialog line is absent. The next line then counts 0 frames,
    // which fails the check, where substr with npos would throw.
    const std::size_t at = log.find(dialogLine, before);
    const long after = at == std::string::npos ? 0 : Run::countLines(log.substr(at), "frame ");
    // At 100 ms or more between frames, one second holds about ten at most. Asking for three
    // leaves room for a slow machine and still tells a delayed unlock from one at once.
    report.check(after >= 3, "the unlock waits for the ready timer", num(after) + " frames after the dialog");
    expectButtons(run, {true, true, true}, "after the unlock");

    closeWithButton(run, main, "閉じる clicked");
    // The counterpart of the close box in the fresh start: there the log must hold this message,
    // here it must not. The two ways of closing therefore have to be kept apart.
    report.check(run.log().find("msg WM_CAP_SET_CALLBACK_FRAME wParam=0 lParam=0 ") == std::string::npos,
                 "閉じる does not stop frame delivery first");
    // The window was not moved and no setting was changed, so the file has to come back exactly as
    // it was written before the start.
    expectSettingsFile(run, settings.text(), "after 閉じる, model keys untouched");
}

// Formats and models the program refuses at start-up.
struct Refusal {
    // Serves both as the scenario's name on the command line and as the first words of its check
    // lines.
    const char* name;
    Camera camera;
    Model model;
    // The exact text of the box expected at start-up and, where dialogs are tried, again after
    // each dialog.
    const wchar_t* text;
    // The states are checked once after the box and again over time, since a late unlock would
    // show that the program took itself for ready.
    ButtonStates after;
    bool tryDialogs;  // buttons 1 to 3 still run their dialogs and checks
};

Camera cameraOf(int w, int h, int bits = 24, bool padding = false) {
    Camera c;
    // Fields not set here, such as the colour and the connection, keep the defaults of Camera.
    c.width = w, c.height = h, c.bitCount = bits, c.rowPadding = padding;
    return c;
}

// The default region ends at 40 + 100 = 140 across and 30 + 80 = 110 down, so it lies inside each
// frame size used with it, the smallest being 320x240. A refusal with this region therefore has
// another cause.
Model modelFor(int w, int h, Region r = Region{40, 30, 100, 80}) {
    Model m;
    m.capWidth = w, m.capHeight = h, m.region = r;
    return m;
}

// Starts the program with one camera and model pair it has to refuse, then checks the box, the
// layout, the button states and the lack of an outline. Closing has to work although the program
// never became ready.
void scenarioRefusal(const Args& a, const Refusal& f) {
    Run run(a.workdir, a.exe);
    Camera cam = f.camera;
    // Set before the start, so that the driver dialogs opened further down are cancelled by the
    // script and do not wait for an operator.
    cam.scriptedCancel = f.tryDialogs;
    HWND main = startProgram(run, cam, Settings::with(f.model));
    if (main == nullptr) return;
    const std::string name = f.name;
    expectBox(run, kErrorCaption, f.text, name + " at start-up");
    // The windows have to fit the camera's frame even when that format is refused.
    expectLayout(run, cam.width, cam.height, name);
    expectButtons(run, f.after, name + " after the box");
    expectButtonsStay(run, f.after, name + ", not ready");
    const Region& r = f.model.region;
    // Pixels can only be examined where the region lies wholly inside the picture. A region at
    // (300, 200) of 60x60 ends at (360, 260), outside 320x240, so the check is left out for it.
    if (r.left >= 0 && r.top >= 0 && r.left + r.width <= cam.width && r.top + r.height <= cam.height)
        expectNoOutline(run, r, cam.width, cam.height, name);
    // The format, source and compression buttons have to answer even with all three states in
    // f.after false; they are the operator's way to another camera format.
    if (f.tryDialogs) {
        struct Dialog {
            int button;
            const char* logged;
        };
        const Dialog dialogs[] = {{FormatButton, "dialog VIDEOFORMAT scripted cancel"},
                                  {SourceButton, "dialog VIDEOSOURCE scripted cancel"},
                                  {CompressionButton, "dialog VIDEOCOMPRESSION scripted cancel"}};
        for (const Dialog& d : dialogs) {
            // Taken anew for each dialog, so that the wait below cannot be met by the line of a
            // dialog before it.
            const std::size_t before = run.log().size();
            const std::string what = name + ", button " + num(d.button) + " " + utf8(controlText(main, d.button));
            report.check(clickControl(main, d.button), what + " clicked");
            parkCursor();
            report.check(run.waitLog(d.logged, before), what + ": the driver's dialog runs", threadState(main));
            // A cancelled dialog leaves the camera as it was, so the check after it has to refuse
            // again with the same text.
            expectBox(run, kErrorCaption, f.text, what + ", check again");
            expectButtons(run, f.after, what + ", after the box");
        }
    }
    closeWithButton(run, main, name + ", 閉じる clicked");
}

// The capture library loads but no camera connects. The main window exists by then, which is why
// this fatal exit leaves a settings file while the one without the library leaves none.
void scenarioNoDevice(const Args& a) {
    Run run(a.workdir, a.exe);
    Camera cam;
    cam.connect = false;
    run.writeCamera(cam);
    // Started by hand: the fatal box is checked first, the main window behind it.
    if (!run.start()) return;
    fatalBoxThenExit(run, kNoDeviceText, true);
    // The program has to save its position even when it ends through the fatal box; nothing moved
    // the window, so the default 100, 100 is expected.
    expectSettingsFile(run, "[VideoCap]\r\nLeft=100\r\nTop=100\r\n", "after the no-device exit");
}

// Wine takes DLL overrides from the Unix environment the session started
// with, not from a Windows environment block: run-e2e.sh starts this
// scenario's session with avicap32=d, which switches off the system folder's
// avicap32.dll for every process of it (the driver needs none).
void scenarioNoLibrary(const Args& a) {
    // Starts as an empty text, so an unset variable fails the check below instead of leaving unset
    // memory to be read.
    wchar_t overrides[4096] = L"";
    GetEnvironmentVariableW(L"WINEDLLOVERRIDES", overrides, 4096);
    std::wstring lower = overrides;
    // Lower case on both sides of the comparison lets AVICAP32=D count as well.
    for (wchar_t& c : lower) c = wchar_t(towlower(c));
    // This is a precondition of the session, not of the program. Without the override the
    // simulator would load and the program would start normally, so the scenario stops with the
    // real reason on record.
    if (!report.check(lower.find(L"avicap32=d") != std::wstring::npos,
                      "started with WINEDLLOVERRIDES holding avicap32=d", "saw " + quoted(overrides)))
        return;
    Run run(a.workdir, a.exe);
    run.writeCamera(Camera{});
    // Started by hand: the program ends at its box, before any main window.
    if (!run.start()) return;
    fatalBoxThenExit(run, kNoLibraryText, false);
    report.check(!fileExists(run.path(L"quorlin.ini")), "no settings file written (no main window existed)");
    report.check(!fileExists(run.path(L"camsim.log")), "the camera simulator was never loaded");
}

// Puts the same decoy in two places a library search might look, beside the program and in its
// working folder, and then requires a normal start. The simulator's log shows which library ran,
// and the missing marker files show that the decoy did not.
void scenarioPlantedDll(const Args& a) {
    const std::wstring appDir = a.workdir + L"\\app";
    // The decoy of the program's own build, so a 32-bit program meets one it
    // could load; else the driver's (the 64-bit build's).
    std::wstring decoy = folderOf(a.exe) + L"\\tests\\e2e\\planted\\avicap32.dll";
    if (!fileExists(decoy)) {
        // A null module handle stands for the driver's own executable, so the fallback decoy is
        // looked for relative to the driver.
        wchar_t self[MAX_PATH] = L"";
        GetModuleFileNameW(nullptr, self, MAX_PATH);
        decoy = folderOf(self) + L"\\planted\\avicap32.dll";
    }
    const std::wstring exeCopy = appDir + L"\\quorlin.exe";
    // The result is not needed: on a repeated run the folder is already there, and if it could not
    // be made, the copies below fail and report it.
    CreateDirectoryW(appDir.c_str(), nullptr);
    // FALSE lets each copy replace an older file, so a second run in the same folder uses the
    // current program and decoy. The chain stops at the first copy that fails.
    const bool copied = CopyFileW(a.exe.c_str(), exeCopy.c_str(), FALSE) &&
                        CopyFileW(decoy.c_str(), (appDir + L"\\avicap32.dll").c_str(), FALSE) &&
                        CopyFileW(decoy.c_str(), (a.workdir + L"\\avicap32.dll").c_str(), FALSE);
    report.check(copied, "quorlin.exe copied with a decoy avicap32.dll beside it and in the working folder",
                 "from " + utf8(decoy));
    if (!copied) return;
    // The program runs from the app folder while the working folder stays one level above, so the
    // two decoys stand for two different search places.
    Run run(a.workdir, exeCopy);
    const Model model;
    HWND main = startProgram(run, Camera{}, Settings::with(model));
    if (main != nullptr) {
        expectReady(run, "copy beside a decoy");
        // Positive proof is needed next to the missing markers, which would also be missing if no
        // capture library had been loaded at all.
        report.check(run.log().find("create ") != std::string::npos, "the camera simulator of the system folder runs");
        expectOutline(run, model.region, kRed, "copy beside a decoy");
        closeWithButton(run, main, "閉じる clicked");
    }
    // Placed after the if, so a start that failed still tells whether a decoy had been loaded.
    report.check(!fileExists(a.workdir + L"\\planted-avicap32-loaded.txt") &&
                     !fileExists(appDir + L"\\planted-avicap32-beside.txt") &&
                     !fileExists(a.workdir + L"\\planted-avicap32-beside.txt"),
                 "the decoy avicap32.dll was never loaded");
}

struct Layout {
    const char* name;
    int width, height;
    // Has to lie wholly inside width by height, since the program refuses a region that goes
    // outside the picture.
    Region region;
};

// Sizes other than the 320x240 used elsewhere, from small to large and one very flat. The regions
// end at (80, 60), (160, 110) and (400, 300), each well inside its frame.
const Layout kLayouts[] = {
    {"layout-160x120", 160, 120, {20, 20, 60, 40}},
    {"layout-640x200", 640, 200, {100, 50, 60, 60}},
    {"layout-640x480", 640, 480, {300, 200, 100, 100}},
};

void scenarioLayout(const Args& a, const Layout& l) {
    Run run(a.workdir, a.exe);
    // Camera and model take the same size from the row, so the program becomes ready and the row
    // tests only the fitting of the windows and the place of the outline.
    HWND main = startProgram(run, cameraOf(l.width, l.height), Settings::with(modelFor(l.width, l.height, l.region)));
    if (main == nullptr) return;
    const std::string name = std::string(l.name);
    expectReady(run, name);
    expectLayout(run, l.width, l.height, name);
    // Outlines over parts cut off by the window's edge cannot be seen.
    expectOutline(run, l.region, kRed, name);
    closeWithButton(run, main, name + ", 閉じる clicked");
}

// Begins ready at 640x480 and lets the driver's dialog switch to 160x120, which leaves the stored
// model without a matching picture. A second, cancelled dialog then shows that the check runs
// after a dialog even if nothing changed.
void scenarioFormatDialog(const Args& a) {
    Run run(a.workdir, a.exe);
    Camera cam = cameraOf(640, 480);
    // The script stands in for an operator who picks 160x120 in the driver's dialog; it has to be
    // in place before the button is clicked.
    cam.scripted = true, cam.nextWidth = 160, cam.nextHeight = 120;
    HWND main = startProgram(run, cam, Settings::with(modelFor(640, 480)));
    if (main == nullptr) return;
    expectReady(run, "640x480 ready");
    expectLayout(run, 640, 480, "640x480 ready");

    std::size_t before = run.log().size();
    report.check(clickControl(main, FormatButton), "形式 clicked");
    parkCursor();
    report.check(run.waitLog("dialog VIDEOFORMAT", before), "the driver's format dialog runs");
    Box box;
    // Waits for the box without closing it, since the layout and the grey label have to be
    // examined while it is still up.
    const bool shown = waitBox(run.pid(), box);
    report.check(shown, "after the format change: a message box appears");
    if (shown) {
        // The windows are re-fitted before the check shows its box.
        expectLayout(run, 160, 120, "with the box up after the change to 160x120");
        // Locked for the dialog; the box keeps the main window inactive.
        expectShade(run, kGrey, "controls locked by the dialog, box up");
        report.check(box.caption == kErrorCaption && box.text == kMismatchText,
                     "the model for 640x480 now mismatches: " + quoted(kMismatchText),
                     "saw " + quoted(box.caption) + " " + quoted(box.text));
        report.check(clickBoxOk(box), "OK closes the box");
    }
    expectButtons(run, {false, true, true}, "after the mismatch");
    expectButtonsStay(run, {false, true, true}, "not ready after the change");

    // Describes the size now in use, so that the new camera settings change only the dialog's
    // script and do not bring 640x480 back.
    Camera cancel = cameraOf(160, 120);
    cancel.scriptedCancel = true;
    changeCamera(run, cancel);
    before = run.log().size();
    report.check(clickControl(main, FormatButton), "形式 clicked again, dialog cancelled");
    parkCursor();
    report.check(run.waitLog("dialog VIDEOFORMAT scripted cancel", before), "the driver's format dialog is cancelled");
    // The model is still the one for 640x480 and the camera still delivers 160x120, so the same
    // text is due again.
    expectBox(run, kErrorCaption, kMismatchText, "after the cancelled dialog, the check runs again");
    expectLayout(run, 160, 120, "after the cancelled dialog");
    expectButtons(run, {false, true, true}, "after the cancelled dialog");
    closeWithButton(run, main, "閉じる clicked");
}

// Space arms an inspection even while the system is not ready; it runs on
// the first frame after a format change has made the system ready.
void scenarioArmedWhileNotReady(const Args& a) {
    Run run(a.workdir, a.exe);
    Camera cam = cameraOf(640, 480);
    // The dialog will change the camera to the very size the model was made for. The program
    // starts with a mismatch and becomes ready without a new model or a restart.
    cam.scripted = true, cam.nextWidth = 320, cam.nextHeight = 240;
    HWND main = startProgram(run, cam, Settings::with(modelFor(320, 240)));
    if (main == nullptr) return;
    expectBox(run, kErrorCaption, kMismatchText, "model for 320x240, camera 640x480");
    expectButtons(run, {false, true, true}, "not ready");
    report.check(bringToFront(main), "main window becomes the active window");
    pressTrigger(run, VK_SPACE);
    expectShade(run, kWhite, "Space while not ready arms");
    report.check(run.waitFrames(30), "30 frames delivered");
    // Read only after the 30 frames: the counter and the label hold these values from the start,
    // so an earlier reading would show nothing about the armed trigger.
    report.check(controlText(main, CountLabel) == L"No. 0" && controlText(main, ResultLabel).empty(),
                 "no inspection while not ready", "saw " + quoted(controlText(main, CountLabel)) + " " +
                                                      quoted(controlText(main, ResultLabel)));
    const std::size_t before = run.log().size();
    report.check(clickControl(main, FormatButton), "形式 clicked");
    parkCursor();
    report.check(run.waitLog("dialog VIDEOFORMAT scripted", before), "the format dialog changes to 320x240");
    // No key was pressed since the one before the format change, so a count of 1 can only come
    // from the trigger that was kept.
    expectVerdict(run, 1, L"OK", L"100%", kGreen, "the armed inspection on the first ready frame");
    expectNoBox(run, "ready after the change");
    expectLayout(run, 320, 240, "ready after the change");
    run.kill();
}

// Tab and Shift+Tab walk the push buttons in creation order.
void scenarioTabOrder(const Args& a) {
    Run run(a.workdir, a.exe);
    HWND main = startProgram(run, Camera{}, Settings::with(Model{}));
    if (main == nullptr) return;
    expectReady(run, "ready");
    settleAfterReady(run);
    report.check(bringToFront(main), "main window becomes the active window");
    // The focus belongs to a thread of another process, so it is asked for through that thread's
    // GUI information; GetFocus would only tell about the driver's own thread. The result is -1
    // when nothing has the focus or when the window is not a direct child of the main window.
    auto focusId = [&] {
        GUITHREADINFO g{};
        // GetGUIThreadInfo fails unless the size is filled in first; the focus handle would then
        // stay null and the result would be -1.
        g.cbSize = sizeof g;
        GetGUIThreadInfo(GetWindowThreadProcessId(main, nullptr), &g);
        return g.hwndFocus != nullptr && GetParent(g.hwndFocus) == main ? GetDlgCtrlID(g.hwndFocus) : -1;
    };
    report.check(waitUntil([&] { return focusId() == StartButton; }), "the start button has the focus",
                 "focus on " + num(focusId()));
    // One key press: back adds Shift, and next is the id of the control that must have the focus
    // afterwards. Each step starts from the control the step before it ended on.
    struct Step {
        bool back;
        int next;
    };
    // Seven Tabs go once round from the start button and back to it, which shows the wrap after
    // the close button. Two steps with Shift then go from the start button to the close button and
    // on to compression, so the wrap is shown backwards too.
    const Step steps[] = {{false, IoButton},         {false, ModelButton}, {false, FormatButton},
                          {false, SourceButton},     {false, CompressionButton}, {false, CloseButton},
                          {false, StartButton},      {true, CloseButton},  {true, CompressionButton}};
    // Has to be paired with the release after the loop. The loop has no early way out, so a failed
    // step cannot leave the frames held.
    holdFrames(run, true);
    for (const Step& st : steps) {
        const int from = focusId();
        // Shift goes down before Tab and comes up after it. The second argument of keyEvent is
        // true for a release, so leaving out the second call would turn later Tabs into backward
        // steps.
        if (st.back) keyEvent(VK_SHIFT, false);
        pressKey(VK_TAB);
        if (st.back) keyEvent(VK_SHIFT, true);
        const bool moved = waitUntil([&] { return focusId() == st.next; });
        report.check(moved, std::string(st.back ? "Shift+Tab" : "Tab") + " from control " + num(from) +
                                " moves the focus to control " + num(st.next),
                     "focus on " + num(focusId()));
    }
    holdFrames(run, false);
    run.kill();
}

// Pointer feedback: the maker link turns grey under the pointer, and
// buttons 1, 2, 3 and 9 show a tooltip while the pointer rests on them.
bool linkShows(HWND main, COLORREF ink, COLORREF other) {
    // Judges the colour from pixels on the screen, so it holds only while the link is visible and
    // not covered.
    const RECT r = windowRect(control(main, MakerLink));
    Shot shot;
    shot.grab(r);
    bool inkSeen = false, otherSeen = false;
    for (int y = r.top; y < r.bottom; ++y)
        for (int x = r.left; x < r.right; ++x) {
            const COLORREF c = shot.at(x, y);
            inkSeen = inkSeen || c == ink;
            otherSeen = otherSeen || c == other;
        }
    // Both halves are needed: the wanted ink has to be there and the other has to be gone. Pixels
    // of a third colour, such as the background, count for neither.
    return inkSeen && !otherSeen;
}

HWND visibleTooltip(DWORD pid) {
    // A tooltip is a top-level window of its own and not a child of the button, so it is found by
    // its class name among the program's visible windows. A null result means that none is
    // showing.
    for (HWND w : visibleTopWindows(pid))
        if (className(w) == L"tooltips_class32") return w;
    return nullptr;
}

void scenarioPointerFeedback(const Args& a) {
    Run run(a.workdir, a.exe);
    HWND main = startProgram(run, Camera{}, Settings::with(Model{}));
    if (main == nullptr) return;
    expectReady(run, "ready");
    report.check(bringToFront(main), "main window becomes the active window");
    const COLORREF black = RGB(0, 0, 0), grey = RGB(128, 128, 128);
    // The pointer may happen to rest on the link at the start, so it is moved away before black is
    // expected.
    parkCursor();
    report.check(waitUntil([&] { return linkShows(main, black, grey); }), "the maker link is drawn black");
    const RECT link = windowRect(control(main, MakerLink));
    moveCursor(POINT{(link.left + link.right) / 2, (link.top + link.bottom) / 2});
    report.check(waitUntil([&] { return linkShows(main, grey, black); }), "under the pointer the link turns grey");
    parkCursor();
    report.check(waitUntil([&] { return linkShows(main, black, grey); }), "the pointer gone, the link is black again");

    const int tipped[] = {FormatButton, SourceButton, CompressionButton, CloseButton};
    for (int id : tipped) {
        const RECT r = windowRect(control(main, id));
        moveCursor(POINT{(r.left + r.right) / 2, (r.top + r.bottom) / 2});
        report.check(waitUntil([&] { return visibleTooltip(run.pid()) != nullptr; }),
                     "a tooltip shows on button " + num(id) + " " + quoted(controlText(main, id)));
        parkCursor();
        // Waits for this tooltip to go before the next button is tried; otherwise it could be
        // taken for the tooltip of that button.
        waitUntil([&] { return visibleTooltip(run.pid()) == nullptr; });
    }
    const RECT start = windowRect(control(main, StartButton));
    moveCursor(POINT{(start.left + start.right) / 2, (start.top + start.bottom) / 2});
    // Absence over 20 ready frames, over 2 s: tooltips show after half a second.
    bool tip = false;
    const long target = run.frames() + 20;
    waitUntil([&] {
        // Remembers a tooltip seen at any poll, so one that shows briefly and goes again still
        // fails the check.
        tip = tip || visibleTooltip(run.pid()) != nullptr;
        // Also ends when the program is gone, since no further frames would come to reach the
        // target.
        return run.frames() >= target || !run.running();
    });
    report.check(!tip, "no tooltip on the start button");
    parkCursor();
    run.kill();
}

void scenarioHomeKey(const Args& a) {
    Run run(a.workdir, a.exe);
    // Stores a position far outside the screen. The program has to open there without correcting
    // it, so that Home is the only thing that brings the window back.
    Settings settings = Settings::with(Model{}, -2000, -2000);
    HWND main = startProgram(run, Camera{}, settings);
    if (main == nullptr) return;
    expectReady(run, "off screen", false);
    expectLayout(run, 320, 240, "off screen");
    expectPosition(run, -2000, -2000, "stored position off screen");
    // Taken before the key, to show afterwards that Home changed the place and not the size.
    const RECT before = windowRect(main);
    settleAfterReady(run);
    report.check(bringToFront(main), "off-screen main window becomes the active window");
    // Held until the window has moved: the program asks whether Home is down.
    holdFrames(run, true);
    keyEvent(VK_HOME, false);
    const bool moved = waitUntil([&] {
        const RECT r = windowRect(main);
        return r.left == 0 && r.top == 0;
    });
    // Released whether or not the window moved, so that a failed check does not leave Home held
    // down for later input.
    keyEvent(VK_HOME, true);
    holdFrames(run, false);
    const RECT after = windowRect(main);
    report.check(moved, "Home moves the outer top-left corner to (0, 0)",
                 "saw (" + num(after.left) + ", " + num(after.top) + ")");
    report.check(after.right - after.left == before.right - before.left &&
                     after.bottom - after.top == before.bottom - before.top,
                 "Home keeps the window size",
                 "before " + num(before.right - before.left) + "x" + num(before.bottom - before.top) + ", after " +
                     num(after.right - after.left) + "x" + num(after.bottom - after.top));
    expectLayout(run, 320, 240, "after Home");
    expectShade(run, kWhite, "back on screen");
    DWORD_PTR r = 0;
    // Sent as a message because this part is about the saved position, not about a click. The
    // limit of 5000 ms keeps a hanging program from blocking the driver, and the exit check that
    // follows decides the outcome.
    SendMessageTimeoutW(main, WM_CLOSE, 0, 0, SMTO_NORMAL, 5000, &r);
    run.expectExitZero("close request");
    // Only the two position keys change in the expected text; the model's keys have to come back
    // as they were stored.
    settings.set("Left", "0");
    settings.set("Top", "0");
    expectSettingsFile(run, settings.text(), "after closing at (0, 0)");
}

struct Move {
    const char* name;
    // The outer top-left corner on the screen, which is also what the settings file has to hold
    // afterwards.
    int left, top;
    bool closeBox;  // else button 9
};

// The negative left edge checks that a sign survives saving. The window then hangs over the left
// screen edge, but the close box at the right end of its caption can still be clicked.
const Move kMoves[] = {
    {"close-button-moved", 321, 234, false},
    {"close-box-moved", -37, 455, true},
};

void scenarioMovedClose(const Args& a, const Move& m) {
    Run run(a.workdir, a.exe);
    Settings settings = Settings::with(Model{});
    HWND main = startProgram(run, Camera{}, settings);
    if (main == nullptr) return;
    expectReady(run, m.name);
    // With SWP_NOSIZE the two zeros for the size are ignored. The other flags keep the stacking
    // order and the active window as they are, so that only the position changes.
    SetWindowPos(main, nullptr, m.left, m.top, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
    const bool moved = waitUntil([&] {
        const RECT r = windowRect(main);
        return r.left == m.left && r.top == m.top;
    });
    report.check(moved, std::string(m.name) + ": window moved to (" + num(m.left) + ", " + num(m.top) + ")");
    if (m.closeBox) {
        POINT at{};
        report.check(findCloseBox(main, at), "the close box is found on the caption");
        clickAt(at);
    } else {
        clickControl(main, CloseButton);
    }
    run.expectExitZero(m.closeBox ? "close box clicked" : "閉じる clicked");
    settings.set("Left", num(m.left));
    settings.set("Top", num(m.top));
    expectSettingsFile(run, settings.text(), std::string(m.name) + ": new position saved");
    const bool stopped = run.log().find("msg WM_CAP_SET_CALLBACK_FRAME wParam=0 lParam=0 ") != std::string::npos;
    // One comparison covers both ways of closing: the message has to be in the log for the close
    // box and absent for the button.
    report.check(stopped == m.closeBox, m.closeBox ? "the close request stops frame delivery first"
                                                   : "閉じる does not stop frame delivery first");
}

void scenarioModelBeforeFrame(const Args& a) {
    Run run(a.workdir, a.exe);
    Camera cam;
    // The camera connects but sends no picture, so the program can become ready from the format
    // alone while it has no frame to show in a model window.
    cam.deliver = false;
    cam.scriptedCancel = true;
    HWND main = startProgram(run, cam, Settings::with(Model{}));
    if (main == nullptr) return;
    expectReady(run, "no frame yet");
    report.check(run.frames() == 0, "no frame delivered");
    expectModelButtonOnlyBeeps(run, "before any frame");
    expectReady(run, "after the source dialog");

    // The same button once frames arrive stops the preview for the model
    // window: what the check above looked for does happen then.
    cam.deliver = true;
    changeCamera(run, cam);
    report.check(run.waitFrames(3), "frames arrive");
    expectReady(run, "with frames");
    // A new mark: the search must not find preview lines from the start of the program.
    const std::size_t before = run.log().size();
    clickControl(main, ModelButton);
    parkCursor();
    report.check(run.waitLog("WM_CAP_SET_PREVIEW wParam=0", before), "with frames, モデル stops the preview");
    // Whatever model window opened is closed unstored; the preview resumes.
    const bool resumed = waitUntil([&] {
        // The request to close is repeated at each poll, so a window that opens late is closed as
        // well. The filter spares the main window, tooltips and #32770, the class of standard
        // dialogs and message boxes.
        for (HWND w : visibleTopWindows(run.pid()))
            if (w != main && className(w) != L"tooltips_class32" && className(w) != L"#32770")
                PostMessageW(w, WM_CLOSE, 0, 0);
        return run.log().find("WM_CAP_SET_PREVIEW wParam=1", before) != std::string::npos;
    });
    report.check(resumed, "the preview resumes after the model window");
    run.kill();
}

void scenarioUndefinedPercent(const Args& a) {
    Run run(a.workdir, a.exe);
    Camera cam;
    cam.red = cam.green = cam.blue = 0;
    Model m;
    m.hue = 0;
    m.buzzer = 3;
    HWND main = startProgram(run, cam, Settings::with(m));
    if (main == nullptr) return;
    expectReady(run, "black part, model hue 0");
    settleAfterReady(run);
    report.check(bringToFront(main), "main window becomes the active window");
    pressTrigger(run, VK_SPACE);
    // A percentage without a value has to be shown as dashes, and it must not turn the verdict
    // into NG.
    expectVerdict(run, 1, L"OK", L"---%", kGreen, "Space on a black part against model hue 0");
    run.kill();
}

// Leaving the main window and coming back whitens the label and keeps the
// verdict's text.
HWND createOtherWindow() {
    // The window belongs to the driver, so making it active takes the activation away from the
    // program altogether, as another application would.
    WNDCLASSW wc{};
    wc.lpfnWndProc = DefWindowProcW;
    wc.hInstance = GetModuleHandleW(nullptr);
    // A system colour can stand in for a class brush when 1 is added to its number.
    wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
    wc.lpszClassName = L"E2eOtherApplication";
    RegisterClassW(&wc);
    // The place at (700, 500) is well away from the program's default corner at (100, 100), so the
    // counter label stays uncovered for the click that brings the operator back.
    HWND w = CreateWindowExW(0, wc.lpszClassName, L"other application", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 700, 500,
                             300, 200, nullptr, nullptr, wc.hInstance, nullptr);
    // The new window's messages come to the driver's own thread and wait there until they are
    // handled here.
    pumpOwnMessages();
    return w;
}

void scenarioActivation(const Args& a) {
    Run run(a.workdir, a.exe);
    Camera cam;
    HWND main = startProgram(run, cam, Settings::with(Model{}));
    if (main == nullptr) return;
    expectReady(run, "ready");
    settleAfterReady(run);
    HWND other = createOtherWindow();
    // One scene with its trigger key and the verdict it has to give. The two rows cover both
    // verdict colours and both trigger keys.
    struct Case {
        const char* name;
        int red, blue;
        WORD key;
        const wchar_t* verdict;
        const wchar_t* percent;
        COLORREF shade;
    };
    const Case cases[] = {{"OK", 255, 0, VK_SPACE, L"OK", L"100%", kGreen},
                          {"NG", 0, 255, VK_RETURN, L"NG", L"312%", kRed}};
    // Runs on over both cases because the program is not restarted; the NG case therefore expects
    // No. 2.
    int count = 0;
    for (const Case& c : cases) {
        Camera scene = cam;
        scene.red = c.red, scene.blue = c.blue;
        changeCamera(run, scene);
        report.check(bringToFront(main), std::string(c.name) + ": main window active");
        pressTrigger(run, c.key);
        ++count;
        const std::string what = std::string(c.name) + " verdict";
        expectVerdict(run, count, c.verdict, c.percent, c.shade, what);
        report.check(bringToFront(other), what + ": another window becomes active");
        // Losing the activation alone must leave the colour as it is; only coming back turns the
        // label white.
        expectShade(run, c.shade, what + ", main window inactive");
        // Back by a click on the counter label, as an operator would.
        const RECT counter = windowRect(control(main, CountLabel));
        clickAt(POINT{(counter.left + counter.right) / 2, (counter.top + counter.bottom) / 2});
        parkCursor();
        report.check(waitUntil([&] { return GetForegroundWindow() == main; }), what + ": main window active again");
        expectShade(run, kWhite, what + ", back");
        expectText(run, ResultLabel, c.verdict, what + ", back: result label");
        expectText(run, PercentLabel, c.percent, what + ", back: percentage label");
        expectText(run, CountLabel, L"No. " + std::to_wstring(count), what + ", back: counter");
    }
    // DestroyWindow works only on the thread that created the window, which is this one.
    DestroyWindow(other);
    run.kill();
}

// --- Benchmark ---------------------------------------------------------------

// Space to verdict on screen (the counter's text), and the program's CPU
// time per ready frame (its pauses cost no CPU).
int runBench(const Args& a, int triggers) {
    Run run(a.workdir, a.exe);
    HWND main = startBenchProgram(run, Settings::with(Model{}));
    if (main == nullptr) return report.finish();
    expectReady(run, "bench");
    settleAfterReady(run);
    report.check(bringToFront(main), "main window becomes the active window");
    std::vector<double> ms;
    LARGE_INTEGER freq;
    QueryPerformanceFrequency(&freq);
    // A press that lands in the pump right after a verdict arms and is then
    // overridden by that verdict's disarm, as designed: it is counted as
    // lost and pressed again, not timed.
    int lost = 0;
    // The count goes up only for a press that was seen, so a lost press is tried again for the
    // same number. With 50 triggers the limit is 12 lost presses, and the 13th ends the loop.
    for (int i = 1; i <= triggers && lost <= triggers / 4;) {
        const std::wstring want = L"No. " + std::to_wstring(i);
        // The key goes to whichever window is active, so the main window is brought back if
        // something else took over.
        if (GetForegroundWindow() != main) bringToFront(main);
        LARGE_INTEGER t0, t1;
        QueryPerformanceCounter(&t0);
        pressKey(VK_SPACE);
        bool seen = false;
        // Five seconds is the limit for one press. The label is read about once per millisecond or
        // slower, so a measured time also holds up to one such pause.
        const DWORD start = GetTickCount();
        while (!(seen = controlText(main, CountLabel) == want) && GetTickCount() - start < 5000) Sleep(1);
        QueryPerformanceCounter(&t1);
        if (!seen) {
            ++lost;
            continue;
        }
        ++i;
        // Ticks become milliseconds: at 10,000,000 ticks per second, 150,000 ticks are 15.0 ms.
        ms.push_back(double(t1.QuadPart - t0.QuadPart) * 1000.0 / double(freq.QuadPart));
        // The next trigger starts on a fresh frame, away from this one's pumps.
        run.waitFrames(2);
    }
    if (!ms.empty()) {
        // A sorted copy gives the minimum at the front, the maximum at the back and the median in
        // the middle. For 50 values the median is the one at index 25, the upper of the two middle
        // ones.
        std::vector<double> sorted = ms;
        std::sort(sorted.begin(), sorted.end());
        char buf[200];
        std::snprintf(buf, sizeof buf,
                      "Space to verdict on the label: median %.1f ms, min %.1f ms, max %.1f ms (%zu triggers, %d "
                      "presses lost)",
                      sorted[sorted.size() / 2], sorted.front(), sorted.back(), sorted.size(), lost);
        report.line(buf);
    }
    report.check(int(ms.size()) == triggers, "every trigger reached the label (lost presses pressed again)",
                 num(long(ms.size())) + " of " + num(triggers));
    // Kernel and user time together, in milliseconds. FILETIME counts in units of 100 ns, so
    // 10,000 of them make one millisecond.
    auto cpu = [&] {
        FILETIME c, e, k, u;
        GetProcessTimes(run.process(), &c, &e, &k, &u);
        auto ticks = [](const FILETIME& f) { return (ULONGLONG(f.dwHighDateTime) << 32) | f.dwLowDateTime; };
        return double(ticks(k) + ticks(u)) / 10000.0;
    };
    // Frames handed over while an earlier callback pumps are counted apart:
    // the program only notes them.
    auto nested = [&] { return Run::countLines(run.log(), "frame ") - run.framesTopLevel(); };
    const long f0 = run.frames(), n0 = nested();
    const double c0 = cpu();
    const DWORD w0 = GetTickCount();
    run.waitFrames(100);
    const long f1 = run.frames(), n1 = nested();
    const double c1 = cpu();
    const DWORD w1 = GetTickCount();
    // Without a new frame the averages below would divide by zero. The check after this block
    // reports that case.
    if (f1 > f0) {
        // With 100 frames, 20 of them nested, and 400 ms of CPU time, the line shows 4.00 ms per
        // frame and 5.00 ms per top-level frame.
        const long all = f1 - f0, inner = n1 - n0;
        char buf[300];
        std::snprintf(buf, sizeof buf,
                      "ready frames: %ld in %.1f s (%.1f ms apart), %ld of them nested in a pump; program CPU "
                      "%.0f ms in all, %.2f ms per frame, %.2f ms per top-level frame",
                      all, (w1 - w0) / 1000.0, double(w1 - w0) / double(all), inner, c1 - c0,
                      (c1 - c0) / double(all), all > inner ? (c1 - c0) / double(all - inner) : 0.0);
        report.line(buf);
    }
    report.check(f1 > f0, "ready frames delivered during the CPU sample");
    // The first program ends before the baseline starts, so the two do not compete for the
    // processor.
    run.kill();

    // The camera simulator renders and paints inside the program's process,
    // so the same sample on a program that is not ready (the callback returns
    // at once) shows that part.
    Run idle(a.workdir + L"\\idle", a.exe);
    CreateDirectoryW(idle.dir().c_str(), nullptr);
    // The default camera gives 320x240 while the model is for 640x480, and this mismatch is what
    // keeps the program from becoming ready.
    if (startProgram(idle, Camera{}, Settings::with(modelFor(640, 480))) == nullptr) return report.finish();
    expectBox(idle, kErrorCaption, kMismatchText, "bench baseline, not ready");
    auto idleCpu = [&] {
        FILETIME c, e, k, u;
        GetProcessTimes(idle.process(), &c, &e, &k, &u);
        auto ticks = [](const FILETIME& f) { return (ULONGLONG(f.dwHighDateTime) << 32) | f.dwLowDateTime; };
        return double(ticks(k) + ticks(u)) / 10000.0;
    };
    // The first frames stay outside the sample, so the cost of starting up and of the box does not
    // count.
    idle.waitFrames(20);
    const long g0 = idle.frames();
    const double d0 = idleCpu();
    const DWORD v0 = GetTickCount();
    idle.waitFrames(200);
    const long g1 = idle.frames();
    const double d1 = idleCpu();
    const DWORD v1 = GetTickCount();
    if (g1 > g0) {
        char buf[300];
        std::snprintf(buf, sizeof buf,
                      "not ready (baseline): %ld frames in %.1f s (%.1f ms apart); program CPU %.0f ms in all, "
                      "%.2f ms per frame",
                      g1 - g0, (v1 - v0) / 1000.0, double(v1 - v0) / double(g1 - g0), d1 - d0,
                      (d1 - d0) / double(g1 - g0));
        report.line(buf);
    }
    report.check(g1 > g0, "frames delivered during the baseline sample");
    idle.kill();
    // The times are only printed and have no limit to meet; the result depends on the checks
    // alone.
    return report.finish();
}

// --- Entry -------------------------------------------------------------------


std::vector<Scenario> scenarios() {
    // The name is what the command line has to give, and the usage text lists the names in this
    // order. The main function takes the first match, so a second entry with the same name would
    // never run.
    std::vector<Scenario> s = {
        {"fresh-start", scenarioFreshStart},
        {"ready-inspect", scenarioReadyInspect},
        {"no-device", scenarioNoDevice},
        {"no-capture-library", scenarioNoLibrary},
        {"planted-dll", scenarioPlantedDll},
        {"format-dialog", scenarioFormatDialog},
        {"home-key", scenarioHomeKey},
        {"model-before-frame", scenarioModelBeforeFrame},
        {"percent-undefined", scenarioUndefinedPercent},
        {"activation", scenarioActivation},
        {"armed-while-not-ready", scenarioArmedWhileNotReady},
        {"tab-order", scenarioTabOrder},
        {"pointer-feedback", scenarioPointerFeedback},
    };
    addModelScenarios(s);
    addIoScenarios(s);
    addLongScenarios(s);
    addStorageScenarios(s);
    addFaultScenarios(s);
    addSessionScenarios(s);
    addRecordScenarios(s);
    addTypeScenarios(s);
    addLockScenarios(s);
    addDriftScenarios(s);
    addDemoScenarios(s);
    // In the first row the model's size does not match either, yet the frame size text is due, so
    // that refusal comes first. Rows of 322 pixels take 966 bytes, which is no multiple of four,
    // so aligned rows grow to 968; 320 pixels take 960 and need no filling. The last region ends
    // at (360, 260), outside 320x240.
    static const Refusal refusals[] = {
        {"refuse-frame-size", cameraOf(800, 600), modelFor(320, 240), kFrameSizeText, {false, false, false}, true},
        {"refuse-16bit", cameraOf(320, 240, 16), modelFor(320, 240), kRgb24Text, {false, false, false}, false},
        {"refuse-row-padding", cameraOf(322, 240, 24, true), modelFor(322, 240), kRgb24Text, {false, false, false},
         false},
        {"refuse-size-mismatch", cameraOf(320, 240), modelFor(640, 480), kMismatchText, {false, true, true}, false},
        {"refuse-region-outside", cameraOf(320, 240), modelFor(320, 240, Region{300, 200, 60, 60}),
         kRegionOutsideText, {false, true, true}, false},
    };
    // Each function keeps a reference to its table row and is called after this function has
    // returned. This works because the row lives in a static table; with a local array or a copied
    // loop variable the reference would dangle.
    for (const Refusal& f : refusals) s.push_back({f.name, [&f](const Args& a) { scenarioRefusal(a, f); }});
    for (const Layout& l : kLayouts) s.push_back({l.name, [&l](const Args& a) { scenarioLayout(a, l); }});
    for (const Move& m : kMoves) s.push_back({m.name, [&m](const Args& a) { scenarioMovedClose(a, m); }});
    return s;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc < 4) {
        std::string names;
        for (const Scenario& s : scenarios()) names += " " + s.name;
        std::fprintf(stderr, "usage: e2e_driver SCENARIO|bench WORKDIR QUORLIN_EXE [TRIGGERS]\nscenarios:%s\n",
                     names.c_str());
        // Ends before a result file is opened, so a call with too few arguments leaves only the
        // usage text.
        return 2;
    }
    const std::string name = utf8(argv[1]);
    Args args{dosPath(argv[2]), dosPath(argv[3])};
    report.open(args.workdir + L"\\result.txt");
    report.line("scenario " + name + " in " + utf8(args.workdir));
    // The names demo, guide-shots and bench are tested before the list is searched, so a listed
    // scenario with one of these names could not be reached.
    if (name == "demo") {
        writeDemoSetup(args.workdir);
        // The demo's exit code depends on whether it ran to the end, not on the report. A fourth
        // argument that is no number reads as 0 and is raised to 1; without the argument it is 12.
        return runDemo(args, argc > 4 ? std::max(1, _wtoi(argv[4])) : 12).complete ? 0 : 1;
    }
    if (name == "guide-shots") return runGuideShots(args);
    if (name == "bench") return runBench(args, argc > 4 ? std::max(1, _wtoi(argv[4])) : 50);
    // The list made by this call lives until the loop ends, so the entry may be used while its
    // scenario runs.
    for (const Scenario& s : scenarios()) {
        if (s.name != name) continue;
        s.run(args);
        return report.finish();
    }
    // An unknown name is recorded as a failed check, so the result file says why nothing was run.
    report.check(false, "known scenario", "no scenario named " + name);
    return report.finish();
}
