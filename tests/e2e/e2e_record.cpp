// Inspection records as an operator and a quality engineer meet them: off,
// nothing new appears anywhere; on, every verdict on the screen is a line of
// the day's CSV (BOM, CRLF) with the count, trigger, mean, percentage and
// verdict the screen showed, and the saved picture re-measures to the
// recorded mean bit for bit. The "検査記録" window from the system menu
// stores the settings in their own section. A records folder that goes away
// shows on the title bar while inspections carry on, and the queued records
// are written once it is back. A day file held as Excel holds it, through a
// close and a new start, loses nothing and repeats nothing. Old pictures of
// this station are deleted, nothing else.
#include "tests/e2e/e2e_iosim.h"
#include "tests/e2e/e2e_records.h"
#include "tests/e2e/e2e_support.h"

#include <cstring>

#include "inspect/hue.h"
#include "record/record_controls.h"
#include "record/record_format.h"
#include "tools/probe/bmp.h"

namespace e2e {

namespace {

// findRecordWindow picks the window by this class alone; its title is checked separately in
// openRecordWindow.
const wchar_t kRecordClass[] = L"QuorlinRecordWindow";
// Sent as the command of WM_SYSCOMMAND. Windows uses the low four bits of that value itself, so an
// id for the system menu must leave them zero, as 0x0110 does.
const unsigned kRecordMenuCommand = 0x0110;
// Compared with the whole title, version text included, so it has to change together with the
// program's own title. The title without the mark is kMainTitle.
const wchar_t kFaultTitle[] = L"ソルベナ Ver1.01 ［記録エラー］";

// The resting state of the unit: it differs from kOneUnitLow only in Input, 255 against 254. With
// this file in place the unit's input triggers nothing, so only clicks and keys count.
const char kOneUnitHigh[] =
    "[IoSim]\r\nUnits=1\r\n[Unit1]\r\nVendorID=0x0BFE\r\nProductID=0x1002\r\nInputLength=9\r\nOutputLength=9\r\n"
    "Input=255\r\nAnswer=now\r\n";
// Each read takes ten polls (about 0.3 s): a key pressed then waits for the
// callback's own pump.
const char kOneUnitSlow[] =
    "[IoSim]\r\nUnits=1\r\n[Unit1]\r\nVendorID=0x0BFE\r\nProductID=0x1002\r\nInputLength=9\r\nOutputLength=9\r\n"
    "Input=255\r\nAnswer=now\r\nNoiseReports=10\r\n";
// As long as this file stays in place, inspections keep coming. A scenario that uses it has to put
// kOneUnitHigh back before the counter can come to rest.
const char kOneUnitLow[] =
    "[IoSim]\r\nUnits=1\r\n[Unit1]\r\nVendorID=0x0BFE\r\nProductID=0x1002\r\nInputLength=9\r\nOutputLength=9\r\n"
    "Input=254\r\nAnswer=now\r\n";

// "No. 12" gives 12. A label with other text, or none, gives -1, so a wait for "at least n" cannot
// end on a blank label.
int countOnLabel(HWND main) {
    const std::wstring t = controlText(main, CountLabel);
    return t.rfind(L"No. ", 0) == 0 ? _wtoi(t.c_str() + 4) : -1;
}

// Reads the whole log again at each call and counts from its start, so a caller compares two
// results to see a new request.
std::size_t readRequests(const Run& run) {
    std::size_t n = 0;
    for (const IoLine& l : ioLog(run)) n += l.readRequest() ? 1 : 0;
    return n;
}

// vk 0: a click on 検査開始; 0xFFFF: the trigger was already made.
std::wstring recordTrigger(Run& run, int count, WORD vk, const std::string& how) {
    if (vk == 0)
        report.check(clickControl(run.main(), StartButton), how + ": 検査開始 clicked");
    else if (vk != 0xFFFF)
        pressTrigger(run, vk);
    // The caller passes the number it expects next. The match is exact: if an unexpected extra
    // inspection has already moved the counter past it, the wait runs out and the check fails.
    const std::wstring want = L"No. " + std::to_wstring(count);
    // The count is set just before the percentage: wait for both.
    report.check(waitUntil([&] {
                     // The percentage only has to be there, not to differ from the one before,
                     // because two inspections of the same part may well show the same text.
                     return controlText(run.main(), CountLabel) == want &&
                            !controlText(run.main(), PercentLabel).empty();
                 }),
                 how + ": counter reads " + quoted(want) + " with a percentage",
                 "saw " + quoted(controlText(run.main(), CountLabel)) + " and " +
                     quoted(controlText(run.main(), PercentLabel)));
    // Also returned when the wait has failed, so the scenario goes on and its later comparisons
    // report what was really shown.
    return controlText(run.main(), PercentLabel);
}

HWND findRecordWindow(DWORD pid) {
    for (HWND w : visibleTopWindows(pid))
        if (className(w) == kRecordClass) return w;
    return nullptr;
}

HWND openRecordWindow(Run& run, const std::string& when) {
    // Posted rather than sent: a sent message could hold this thread until the window is closed
    // again, and nobody would be left to operate it.
    PostMessageW(run.main(), WM_SYSCOMMAND, kRecordMenuCommand, 0);
    HWND w = nullptr;
    // The assignment inside the condition keeps the very handle that ended the wait. If the time
    // runs out, w stays null, and the callers must test for that.
    waitUntil([&] { return (w = findRecordWindow(run.pid())) != nullptr; });
    report.check(w != nullptr, when + ": the system menu's 検査記録… opens the \"検査記録\" window",
                 threadState(run.main()));
    if (w != nullptr) {
        report.check(windowText(w) == L"検査記録", when + ": its title", quoted(windowText(w)));
        report.check(IsWindowEnabled(run.main()) == 0, when + ": the main window is disabled meanwhile");
    }
    return w;
}

void closeRecordWindow(Run& run, HWND w, int button, const std::string& when) {
    report.check(clickControl(w, button), when + (button == RecordOkButtonId ? ": OK clicked" : ": キャンセル clicked"));
    parkCursor();
    // Two waits, because the window's disappearance does not prove that the main window takes
    // input again. A disabled window gets neither keys nor clicks, so a trigger made too early
    // would be lost.
    report.check(waitUntil([&] { return findRecordWindow(run.pid()) == nullptr; }), when + ": the window closes");
    report.check(waitUntil([&] { return IsWindowEnabled(run.main()) != 0; }), when + ": the main window is enabled");
}

// An edit control of another process answers only to WM_GETTEXT.
std::wstring editText(HWND w, int id) {
    // The buffer starts as zeros, so a control that cannot be found yields an empty text and the
    // comparison in the caller fails in a readable way.
    wchar_t text[1024] = {};
    SendMessageW(GetDlgItem(w, id), WM_GETTEXT, 1024, LPARAM(text));
    return text;
}

std::wstring comboText(HWND w, int id) {
    HWND list = GetDlgItem(w, id);
    // Without a selection the result is "(none)", which equals no entry of the list and therefore
    // fails the caller's check by name.
    const LRESULT i = SendMessageW(list, CB_GETCURSEL, 0, 0);
    if (i == CB_ERR) return L"(none)";
    wchar_t text[256] = {};
    // CB_GETLBTEXT takes no buffer size and would write past the end of a short buffer, so the
    // length is asked first. A text of up to 254 characters fits into the 256 with its terminator.
    if (SendMessageW(list, CB_GETLBTEXTLEN, WPARAM(i), 0) >= 255) return L"(long)";
    SendMessageW(list, CB_GETLBTEXT, WPARAM(i), LPARAM(text));
    return text;
}

// The order of the keys and the CRLF line ends matter: record-dialog compares the program's whole
// quorlin.ini with this text. Pictures takes the index of the entry in the window's list, so "2"
// stands for すべて保存する. An empty folder means "records" beside quorlin.ini.
std::string recordSection(const char* enabled, const char* pictures, const char* keep, const std::string& folder = "") {
    return std::string("[Record]\r\nEnabled=") + enabled + "\r\nFolder=" + folder + "\r\nPictures=" + pictures +
           "\r\nKeepDays=" + keep + "\r\n";
}

// The folder's entries, recursively, as relative names.
void listTree(const std::wstring& folder, const std::wstring& prefix, std::vector<std::wstring>& out) {
    WIN32_FIND_DATAW fd;
    HANDLE h = FindFirstFileW((folder + L"\\*").c_str(), &fd);
    // A folder that does not exist adds nothing, so a missing folder and an empty one look the
    // same to the caller.
    if (h == INVALID_HANDLE_VALUE) return;
    do {
        const std::wstring n = fd.cFileName;
        // Without this the recursion would enter the same folder again through "." and climb out
        // of it through "..".
        if (n == L"." || n == L"..") continue;
        // Folders are listed as well as files, so even a new empty folder shows up when two
        // listings are compared. An entry x.bmp inside "pictures" becomes "pictures\x.bmp".
        out.push_back(prefix + n);
        if (fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) listTree(folder + L"\\" + n, prefix + n + L"\\", out);
    } while (FindNextFileW(h, &fd));
    FindClose(h);
    // The order in which the file system returns names is not fixed. Sorting makes two listings of
    // the same tree equal as text.
    std::sort(out.begin(), out.end());
}

// The spool's files of records (beside them: its lock and its checkpoint).
std::vector<std::wstring> spoolFilesIn(const std::wstring& spool) {
    // Only names that end in ".rec" with something before it are taken. A spool folder that is
    // missing gives an empty list, as does one without records.
    std::vector<std::wstring> all, records;
    listTree(spool, L"", all);
    for (const std::wstring& n : all)
        if (n.size() > 4 && n.compare(n.size() - 4, 4, L".rec") == 0) records.push_back(n);
    return records;
}

// The simulators' logs and result.txt are left out, so their appearance between two listings is
// not taken for a change. Only those at the top level are skipped, since a name further down
// carries its folder in front.
std::string treeText(const std::vector<std::wstring>& names) {
    std::string s;
    for (const std::wstring& n : names)
        if (n != L"camsim.log" && n != L"result.txt" && n != L"iosim.log") s += (s.empty() ? "" : " ") + utf8(n);
    return s;
}

// --- record-off -------------------------------------------------------------

void scenarioRecordOff(const Args& a) {
    Run run(a.workdir, a.exe);
    const Settings settings = Settings::with(Model{});
    run.writeCamera(Camera{});
    run.writeSettings(settings);
    // Taken after the camera and settings files are written and before the program starts, so
    // whatever is added later came with the run.
    std::vector<std::wstring> before;
    listTree(run.dir(), L"", before);
    if (startProgram(run) == nullptr) return;
    expectReady(run, "recording off");
    settleAfterReady(run);
    recordTrigger(run, 1, VK_SPACE, "recording off, Space");
    recordTrigger(run, 2, 0, "recording off, 検査開始");
    // A record may be written some time after its verdict. The pause is as long as the limit
    // record-on sets for a record to arrive, so a late write is still caught.
    Sleep(1500);
    closeWithButton(run, run.main(), "recording off, 閉じる clicked");
    // Listed only after the program has been closed, so files made on the way out count too.
    std::vector<std::wstring> after;
    listTree(run.dir(), L"", after);
    report.check(treeText(after) == treeText(before), "recording off: no file or folder is added",
                 "before: " + treeText(before) + "; after: " + treeText(after));
    // The listings compare names only, so a section added to the existing quorlin.ini needs this
    // look at the content.
    std::string ini;
    readFile(run.path(L"quorlin.ini"), ini);
    report.check(ini.find("[Record]") == std::string::npos, "recording off: quorlin.ini gains no [Record] section");
}

// --- record-on --------------------------------------------------------------

void scenarioRecordOn(const Args& a) {
    Run run(a.workdir, a.exe);
    Settings settings = Settings::with(Model{});
    settings.set("UsbUse", "1");
    settings.set("UsbNo", "1");
    writeFile(run.path(L"iosim.ini"), kOneUnitHigh);
    run.writeCamera(Camera{});
    // Pictures "2" saves the OK parts as well. The scenario depends on that, since it measures the
    // picture of every record again.
    writeFile(run.path(L"quorlin.ini"), settings.text() + recordSection("1", "2", "30"));
    if (startProgram(run) == nullptr) return;
    expectReady(run, "recording on");
    settleAfterReady(run);

    // Entry i belongs to the record with count i + 1, and triggers below runs in step with it.
    // Records beyond the end of both lists come from the unit's input.
    std::vector<std::wstring> shownPercent;
    shownPercent.push_back(recordTrigger(run, 1, 0, "recording on, 検査開始"));
    shownPercent.push_back(recordTrigger(run, 2, VK_SPACE, "recording on, Space"));
    // The model's band is 103 to 123 and a blue part lies outside it, which makes inspection 3 an
    // NG among red parts that are OK.
    Camera blue;
    blue.red = 0;
    blue.blue = 255;
    changeCamera(run, blue);
    shownPercent.push_back(recordTrigger(run, 3, VK_RETURN, "recording on, Enter on a blue part"));
    // A Space press made while the unit's input is read lands in the
    // callback's pump rather than the main loop; on the focused 検査開始 it
    // clicks the button. Either way the operator pressed a key, and the
    // record says so every time.
    std::vector<TriggerSource> triggers = {TriggerSource::StartButton, TriggerSource::Key, TriggerSource::Key};
    while (!writeFile(run.path(L"iosim.ini"), kOneUnitSlow)) Sleep(5);
    // Lets frames pass with the slow file in place, so that the first press does not meet a read
    // that is still answered at once.
    run.waitFrames(2);
    for (int i = 0; i < 6; ++i) {
        // Six rounds after the three triggers above give counts 4 to 9.
        const int count = int(shownPercent.size()) + 1;
        // Pressed right after a read request: the program is inside the
        // read's polls, and its pump after them takes the key.
        const std::size_t requests = readRequests(run);
        // Waits for a request newer than the count just taken, so the key falls near the start of
        // a read and has most of the polls still ahead of it.
        waitUntil([&] { return readRequests(run) > requests; });
        pressKey(VK_SPACE);
        // 0xFFFF, because the key has already been pressed; recordTrigger must only wait for the
        // labels here, or there would be two inspections.
        shownPercent.push_back(recordTrigger(run, count, 0xFFFF, "recording on, Space during a read #" + num(count)));
        triggers.push_back(TriggerSource::Key);
    }
    while (!writeFile(run.path(L"iosim.ini"), kOneUnitHigh)) Sleep(5);
    // The unit's input held low for a few frames: one inspection per frame.
    writeFile(run.path(L"iosim.ini"), kOneUnitLow);
    // Nine at this point, three triggers and six presses during reads, so the wait below ends once
    // the counter shows 12 or more.
    const int beforeIo = int(shownPercent.size());
    waitUntil([&] { return countOnLabel(run.main()) >= beforeIo + 3; });
    while (!writeFile(run.path(L"iosim.ini"), kOneUnitHigh)) Sleep(5);
    // Setting the input high again does not undo inspections already under way. The loop below
    // reads the counter every 600 ms until two readings agree, and only then is the total taken as
    // final.
    int last = countOnLabel(run.main());
    waitUntil([&] {
        Sleep(600);
        const int now = countOnLabel(run.main());
        const bool still = now == last;
        last = now;
        return still;
    });
    const int total = countOnLabel(run.main());
    report.check(total >= beforeIo + 3, "recording on: the unit's input triggered inspections", "counter " + num(total));
    // Read once the counter rests, so these labels belong to the last record. The inspections made
    // by the unit follow each other too quickly for their labels to be noted one by one.
    const std::wstring lastPercent = controlText(run.main(), PercentLabel);
    const std::wstring lastVerdict = controlText(run.main(), ResultLabel);

    const std::wstring path = recordFile(run);
    const bool all = waitRecords(path, std::size_t(total), 1500);
    report.check(all, "recording on: every verdict is in records\\" + utf8(wide(recordFileName(today(), computerName()))) +
                          " within 1.5 s",
                 num(long(readRecords(path).records.size())) + " of " + num(total));
    // All checks below use this one reading of the file, so they cannot disagree because of a line
    // that arrives in between.
    const RecordFile f = readRecords(path);
    const std::string header = recordFileHeader();
    report.check(f.bytes.compare(0, header.size(), header) == 0, "recording on: the file starts with the BOM and the header");
    report.check(f.bad.empty(), "recording on: every line reads back and ends in CRLF",
                 f.bad.empty() ? "" : escaped(f.bad.front()));
    // The wait above looks for enough records; this also fails when a verdict was written twice.
    report.check(int(f.records.size()) == total, "recording on: one line per verdict",
                 num(long(f.records.size())) + " lines, counter " + num(total));
    // The checks further down index the first three records directly, so a short file ends the
    // scenario here.
    if (f.records.size() < 4) return;
    bool orderOk = true, triggersOk = true, picturesOk = true, meansOk = true, modelOk = true, timesOk = true;
    std::string detail;
    for (std::size_t i = 0; i < f.records.size(); ++i) {
        const InspectionRecord& r = f.records[i];
        orderOk = orderOk && r.count == int(i) + 1;
        const TriggerSource want = i < triggers.size() ? triggers[i] : TriggerSource::IoInput;
        if (r.trigger != want) {
            triggersOk = false;
            detail += " #" + num(r.count) + " trigger " + triggerSourceText(r.trigger);
        }
        // Model 113 with tolerance 10 gives the band 103 to 123. With no product type in use, the
        // type number reads as 0 and both the name and the drift text are empty.
        modelOk = modelOk && r.modelHue == 113 && r.tolerance == 10 && r.band.low == 103 && r.band.high == 123 &&
                  r.region.left == 40 && r.region.top == 30 && r.region.width == 100 && r.region.height == 80 &&
                  r.frameWidth == 320 && r.frameHeight == 240 && r.computer == computerName() &&
                  r.typeNumber == 0 && r.typeName.empty() && r.driftText.empty();
        // The upper limit is deliberately wide. It tells a sensible duration from a wrong or unset
        // clock value and does not measure speed.
        timesOk = timesOk && r.triggerToVerdictMs >= 0 && r.triggerToVerdictMs < 10000;
        // The index is tested first because percentages were noted only for the nine triggers made
        // by hand.
        if (i < shownPercent.size() && wide(r.percent) != shownPercent[i]) {
            modelOk = false;
            detail += " #" + num(r.count) + " percent " + r.percent + " vs shown " + utf8(shownPercent[i]);
        }
        // Every picture is the frame that was judged.
        std::string bmp;
        FrameImage image;
        std::string why;
        // The record stores the picture's path with forward slashes, relative to the records
        // folder; they are turned round before the path is joined to a Windows one.
        std::string picture = r.picture;
        for (char& c : picture)
            if (c == '/') c = '\\';
        if (r.picture.empty() || !readFile(run.path(L"records") + L"\\" + wide(picture), bmp) ||
            !decodeBmp24(bmp, image, why) || image.width != 320 || image.height != 240) {
            picturesOk = false;
            detail += " #" + num(r.count) + " picture '" + r.picture + "' " + why;
            continue;
        }
        // Measured with the program's own function over the region named in the record. The result
        // can match only if the picture lost nothing and the CSV text of the mean gives back the
        // same float.
        const float mean = regionMeanHue(FrameBuffer{image.pixels.data(), 320, 240}, r.region);
        // memcmp compares the bits, so even a difference in the last digit fails, which a
        // comparison with a tolerance would hide. The verdict is judged again from the band in the
        // record, not from the settings.
        if (std::memcmp(&mean, &r.mean, sizeof mean) != 0 || judgeHue(mean, r.band) != r.verdict) {
            meansOk = false;
            detail += " #" + num(r.count) + " re-measured " + std::to_string(mean);
        }
    }
    report.check(orderOk, "recording on: counts run 1, 2, 3, ... as the counter showed them");
    report.check(triggersOk, "recording on: triggers 検査開始, Space, Enter, Space during reads, then the unit's input", detail);
    report.check(modelOk,
                 "recording on: model, band, region, frame size, station and percentages as shown, no product type",
                 detail);
    report.check(timesOk, "recording on: trigger-to-verdict times are plausible");
    report.check(picturesOk, "recording on: every record names its saved 320x240 picture", detail);
    report.check(meansOk, "recording on: every picture re-measures to the recorded mean bit for bit, same verdict",
                 detail);
    report.check(f.records[0].verdict == Verdict::Ok && f.records[1].verdict == Verdict::Ok &&
                     f.records[2].verdict == Verdict::Ng,
                 "recording on: red parts OK, the blue part NG");
    // The last record came from the unit's input and has no entry in shownPercent, so it is
    // compared here with the labels read after the counter came to rest.
    report.check(wide(f.records.back().percent) == lastPercent &&
                     (f.records.back().verdict == Verdict::Ok ? L"OK" : L"NG") == lastVerdict,
                 "recording on: the last record says what the labels still show");
    closeWithButton(run, run.main(), "recording on, 閉じる clicked");
}

// --- record-dialog ----------------------------------------------------------

void scenarioRecordDialog(const Args& a) {
    Run run(a.workdir, a.exe);
    // These settings hold no [Record] section, so the first opening of the window shows the
    // program's defaults.
    const Settings settings = Settings::with(Model{});
    if (startProgram(run, Camera{}, settings) == nullptr) return;
    expectReady(run, "record window");
    settleAfterReady(run);

    HWND w = openRecordWindow(run, "record window, first open");
    if (w == nullptr) return;
    report.check(IsDlgButtonChecked(w, RecordEnableCheckId) == BST_UNCHECKED, "record window: recording is off");
    // Windows paths ignore case, and the program may spell the folder differently from the test,
    // so the comparison ignores case too.
    report.check(lstrcmpiW(editText(w, RecordFolderEditId).c_str(), run.path(L"records").c_str()) == 0,
                 "record window: the folder is \"records\" beside quorlin.ini", quoted(editText(w, RecordFolderEditId)));
    report.check(comboText(w, RecordPicturesListId) == L"NG のみ保存する", "record window: pictures of NG only",
                 quoted(comboText(w, RecordPicturesListId)));
    report.check(editText(w, RecordKeepEditId) == L"30", "record window: pictures kept 30 days",
                 quoted(editText(w, RecordKeepEditId)));
    report.check(windowText(GetDlgItem(w, RecordStatusFieldId)) == L"記録していません", "record window: state",
                 quoted(windowText(GetDlgItem(w, RecordStatusFieldId))));

    // A keep period that is no number: a box, and the window stays.
    SendMessageW(GetDlgItem(w, RecordKeepEditId), WM_SETTEXT, 0, LPARAM(L""));
    report.check(clickControl(w, RecordOkButtonId), "record window, empty period: OK clicked");
    expectBox(run, kErrorCaption, L"画像の保存期間は 0 から 3650 までの日数で入力してください。",
              "record window, empty period");
    // The handle has to be the same one: a window that closed and opened again would lose the
    // operator's other entries.
    report.check(findRecordWindow(run.pid()) == w, "record window, empty period: the window stays open");
    std::string ini;
    readFile(run.path(L"quorlin.ini"), ini);
    // The refused OK must write nothing at all, not even the fields that were valid.
    report.check(ini == settings.text(), "record window, empty period: quorlin.ini unchanged");

    report.check(clickControl(w, RecordEnableCheckId), "record window: 検査の記録を残す clicked");
    report.check(IsDlgButtonChecked(w, RecordEnableCheckId) == BST_CHECKED, "record window: recording ticked");
    SendMessageW(GetDlgItem(w, RecordKeepEditId), WM_SETTEXT, 0, LPARAM(L"7"));
    // CB_SETCURSEL does not notify the window of a change, so the choice counts only if the
    // program reads the list when OK is clicked. Index 2 is stored as Pictures=2 below.
    SendMessageW(GetDlgItem(w, RecordPicturesListId), CB_SETCURSEL, 2, 0);
    closeRecordWindow(run, w, RecordOkButtonId, "record window, on");
    readFile(run.path(L"quorlin.ini"), ini);
    // The whole file is compared, so a lost or reordered line anywhere fails. Folder stays empty
    // although the window shows a full path: the default folder is not fixed into the settings.
    report.check(ini == settings.text() + recordSection("1", "2", "7"),
                 "record window: OK stores [Record] after [VideoCap], which is unchanged", escaped(ini));

    recordTrigger(run, 1, VK_SPACE, "record window, Space");
    const std::wstring path = recordFile(run);
    report.check(waitRecords(path, 1, 1500), "record window: the verdict is recorded within 1.5 s");
    const RecordFile f = readRecords(path);
    // The part is red and judged OK, so the picture is there only because the new choice of all
    // pictures took effect without a restart.
    report.check(f.records.size() == 1 && !f.records[0].picture.empty(), "record window: one record, with its picture");

    w = openRecordWindow(run, "record window, second open");
    if (w == nullptr) return;
    report.check(IsDlgButtonChecked(w, RecordEnableCheckId) == BST_CHECKED, "record window, again: recording on");
    report.check(comboText(w, RecordPicturesListId) == L"すべて保存する", "record window, again: all pictures");
    // Waited for rather than read once, because the state text may catch up with the saved record
    // only after the window has opened.
    report.check(waitUntil([&] { return windowText(GetDlgItem(w, RecordStatusFieldId)) == L"記録中（保存済み 1 件）"; },
                           3000),
                 "record window, again: the state shows the record saved",
                 quoted(windowText(GetDlgItem(w, RecordStatusFieldId))));
    // Switched off again: no more records.
    report.check(clickControl(w, RecordEnableCheckId), "record window: 検査の記録を残す cleared");
    closeRecordWindow(run, w, RecordOkButtonId, "record window, off");
    recordTrigger(run, 2, VK_SPACE, "record window off, Space");
    Sleep(1500);
    // The file still holds the one record from before, although the counter went on to 2.
    report.check(readRecords(path).records.size() == 1, "record window off: nothing more is recorded");
    // Both changes are in the records folder's change history: switching
    // recording off is written there before it ends.
    std::string changes;
    const std::wstring historyFile = run.path(L"records") + L"\\変更履歴_" + wide(computerName()) + L".csv";
    // The entry for switching off is found by its value alone, the one for switching on together
    // with the name of the setting. Reading is repeated because the file may not exist yet or may
    // hold only the first change.
    report.check(waitUntil([&] { return readFile(historyFile, changes) && changes.find("記録しない、") != std::string::npos &&
                                        changes.find(",検査記録の設定,記録する、") != std::string::npos; }, 6000),
                 "record window: both changes are in the records folder's change history", escaped(changes));
    closeWithButton(run, run.main(), "record window, 閉じる clicked");
}

// --- record-folder-gone -----------------------------------------------------

// The records folder turns into a file of that name: nothing can be made
// there, as with a share that dropped.
bool breakFolder(const Run& run) {
    const std::wstring folder = run.path(L"records");
    // If the folder cannot be moved, nothing has changed and the caller stops. Otherwise a plain
    // file takes its name, so the program cannot simply create the folder anew.
    if (!MoveFileW(folder.c_str(), run.path(L"records.away").c_str())) return false;
    return writeFile(folder, "not a folder");
}

bool mendFolder(const Run& run) {
    const std::wstring folder = run.path(L"records");
    // The order is fixed: MoveFileW does not replace an existing target, so the file made by
    // breakFolder has to go first. This works only after breakFolder has succeeded.
    return DeleteFileW(folder.c_str()) && MoveFileW(run.path(L"records.away").c_str(), folder.c_str());
}

void scenarioRecordFolderGone(const Args& a) {
    Run run(a.workdir, a.exe);
    const Settings settings = Settings::with(Model{});
    run.writeCamera(Camera{});
    writeFile(run.path(L"quorlin.ini"), settings.text() + recordSection("1", "1", "30"));
    if (startProgram(run) == nullptr) return;
    expectReady(run, "folder gone");
    settleAfterReady(run);
    recordTrigger(run, 1, VK_SPACE, "folder gone, first Space");
    const std::wstring path = recordFile(run);
    report.check(waitRecords(path, 1, 1500), "folder gone: the first verdict is recorded");
    // With the folder still in place the rest would test nothing, so the scenario ends here.
    if (!report.check(breakFolder(run), "folder gone: records replaced by a file")) return;

    recordTrigger(run, 2, VK_SPACE, "folder gone, Space");
    expectText(run, ResultLabel, L"OK", "folder gone: the verdict shows as ever");
    const DWORD shown = GetTickCount();
    // The wait runs to 4 s although 2 s is the limit, so a title that comes late is reported with
    // the time it took instead of just as missing.
    const bool marked = waitUntil([&] { return windowText(run.main()) == kFaultTitle; }, 4000);
    const DWORD took = GetTickCount() - shown;
    report.check(marked && took <= 2000, "folder gone: the title reads \"ソルベナ Ver1.01 ［記録エラー］\" within 2 s",
                 quoted(windowText(run.main())) + " after " + num(long(took)) + " ms");
    recordTrigger(run, 3, VK_RETURN, "folder gone, Enter");
    recordTrigger(run, 4, 0, "folder gone, 検査開始");
    HWND w = openRecordWindow(run, "folder gone");
    if (w != nullptr) {
        report.check(waitUntil([&] {
                         // Only the beginning is compared, since the state may go on after it, as
                         // it does with the number of waiting records in record-held.
                         return windowText(GetDlgItem(w, RecordStatusFieldId)).rfind(L"記録フォルダーが見つかりません", 0) == 0;
                     }, 3000),
                     "folder gone: the window's state names the missing folder",
                     quoted(windowText(GetDlgItem(w, RecordStatusFieldId))));
        // Closed with キャンセル, so that storing the settings again cannot be what brings recording
        // back.
        closeRecordWindow(run, w, RecordCancelButtonId, "folder gone");
    }

    if (!report.check(mendFolder(run), "folder gone: the folder is back")) return;
    // No inspection is made between the return of the folder and this wait, so the program has to
    // notice by itself that it can write again.
    const bool cleared = waitUntil([&] { return windowText(run.main()) == kMainTitle; }, 4000);
    report.check(cleared, "folder back: the title loses its mark", quoted(windowText(run.main())));
    report.check(waitRecords(path, 4, 3000), "folder back: the queued verdicts are written");
    const RecordFile f = readRecords(path);
    std::string counts;
    for (const InspectionRecord& r : f.records) counts += " " + num(r.count);
    // One record from before the fault and three that had to wait: position 1 must hold count 2
    // and position 3 count 4.
    report.check(f.records.size() == 4 && f.records[1].count == 2 && f.records[3].count == 4 && f.bad.empty(),
                 "folder back: records 1 to 4 in order, none torn", counts);
    recordTrigger(run, 5, VK_SPACE, "folder back, Space");
    report.check(waitRecords(path, 5, 1500), "folder back: new verdicts are recorded again");
    closeWithButton(run, run.main(), "folder gone, 閉じる clicked");
}

// --- record-held --------------------------------------------------------------

// A quality engineer leaves the day's file open in Excel (others may only
// read it) through 100 inspections, and the operator closes the program while
// it is still open. The records wait in the station's spool; the next start,
// once Excel has let go, writes every one of them once, in order, before the
// new ones.
void scenarioRecordHeld(const Args& a) {
    const int kHeld = 100;
    Run run(a.workdir, a.exe);
    const Settings settings = Settings::with(Model{});
    run.writeCamera(Camera{});
    writeFile(run.path(L"quorlin.ini"), settings.text() + recordSection("1", "2", "30"));
    if (startProgram(run) == nullptr) return;
    expectReady(run, "file held");
    settleAfterReady(run);
    recordTrigger(run, 1, VK_SPACE, "file held, first Space");
    const std::wstring path = recordFile(run);
    report.check(waitRecords(path, 1, 1500), "file held: the first verdict is recorded");
    Holder excel;
    if (!report.check(excel.start(path, 600000, true), "file held: another program holds the day's file as Excel does"))
        return;

    // The first inspection is already counted, so reached ends at 101 if every press is answered.
    int reached = 1;
    for (int count = 2; count <= kHeld + 1; ++count) {
        // Pressed directly and not through recordTrigger, which would add a check for every one of
        // the 100 inspections. The loop ends at the first count that does not appear, and the
        // check below names the last one reached.
        pressTrigger(run, VK_SPACE);
        const std::wstring want = L"No. " + std::to_wstring(count);
        if (!waitUntil([&] { return controlText(run.main(), CountLabel) == want; })) break;
        reached = count;
    }
    report.check(reached == kHeld + 1, "file held: " + num(long(kHeld)) + " more inspections by Space",
                 "reached No. " + num(long(reached)));
    report.check(waitUntil([&] { return windowText(run.main()) == kFaultTitle; }, 4000),
                 "file held: the title reads \"ソルベナ Ver1.01 ［記録エラー］\"", quoted(windowText(run.main())));
    HWND w = openRecordWindow(run, "file held");
    if (w != nullptr) {
        // The whole text is compared, number included: all 100 inspections made during the hold
        // must be waiting, none lost and none counted twice.
        const std::wstring want = L"記録ファイルが他のプログラムで使用中です　一時保管 " + std::to_wstring(kHeld) + L" 件";
        report.check(waitUntil([&] { return windowText(GetDlgItem(w, RecordStatusFieldId)) == want; }, 3000),
                     "file held: the window's state reads " + quoted(want),
                     quoted(windowText(GetDlgItem(w, RecordStatusFieldId))));
        closeRecordWindow(run, w, RecordCancelButtonId, "file held");
    }
    // The holder still lets others read, so the test can look into the file while the program is
    // unable to write to it.
    report.check(readRecords(path).records.size() == 1, "file held: nothing is written into the held file");

    // Closing has to leave the waiting records in the spool, because waiting for the holder to let
    // go could take as long as the file stays open.
    const DWORD closing = GetTickCount();
    closeWithButton(run, run.main(), "file held, 閉じる clicked while the file is held");
    const DWORD took = GetTickCount() - closing;
    report.check(took < 5000, "file held: closing does not wait for the held file", num(long(took)) + " ms");
    run.kill();
    // Looked at while the file is still held and the program has ended, so these files are all
    // that carries the records over to the next start.
    const std::vector<std::wstring> spooled = spoolFilesIn(run.path(L"record-spool"));
    report.check(!spooled.empty(), "file held: the records wait in record-spool beside quorlin.ini", treeText(spooled));

    excel.release();
    report.check(!excel.running(), "file held: Excel lets go");
    if (startProgram(run) == nullptr) return;
    expectReady(run, "started again");
    settleAfterReady(run);
    // The counter begins again at 1 with each start, so the day's file will hold two records with
    // count 1.
    recordTrigger(run, 1, VK_SPACE, "started again, Space");
    // 102 lines: the one written before the hold, the 100 that waited and the one just made.
    report.check(waitRecords(path, kHeld + 2, 10000), "started again: the waiting records and the new one are written");
    const RecordFile f = readRecords(path);
    // The size is tested first, and the loop runs only while inOrder holds, so a short file is
    // never indexed past its end. Positions 0 to 100 must carry counts 1 to 101, and the last line
    // the new run's 1.
    bool inOrder = f.records.size() == std::size_t(kHeld + 2) && f.bad.empty();
    for (int i = 0; inOrder && i <= kHeld; ++i) inOrder = f.records[i].count == i + 1;
    inOrder = inOrder && f.records.back().count == 1;
    std::string counts;
    for (std::size_t i = 0; i < f.records.size() && i < 8; ++i) counts += " " + num(f.records[i].count);
    report.check(inOrder, "started again: records 1 to " + num(long(kHeld + 1)) +
                              " once each, in order, then the new run's No. 1",
                 num(long(f.records.size())) + " records:" + counts + " …");
    // A record that waited in the spool must bring its picture along, so each one is read and
    // decoded, not just looked for by name.
    std::size_t pictures = 0;
    for (const InspectionRecord& r : f.records) {
        std::string bytes;
        FrameImage image;
        std::string error;
        if (!r.picture.empty() && readFile(run.path(L"records") + L"\\" + wide(r.picture), bytes) &&
            decodeBmp24(bytes, image, error))
            ++pictures;
    }
    report.check(pictures == f.records.size(), "started again: every record's picture decodes",
                 num(long(pictures)) + " of " + num(long(f.records.size())));
    // The records are in the day's file by now, but their spool files may be removed a moment
    // later, hence the wait.
    report.check(waitUntil([&] { return spoolFilesIn(run.path(L"record-spool")).empty(); }),
                 "started again: the spool holds no records");
    report.check(windowText(run.main()) == kMainTitle, "started again: the title has no mark", quoted(windowText(run.main())));
    closeWithButton(run, run.main(), "started again, 閉じる clicked");
}

// --- record-prune -----------------------------------------------------------

// --- record-type --------------------------------------------------------------

// Today's file was started by a version without product types; the program
// now inspects type 1 (its name needs quoting) and appends under that header.
void scenarioRecordType(const Args& a) {
    Run run(a.workdir, a.exe);
    const std::wstring path = recordFile(run);
    // The older header is today's header without its last three columns. The cut goes by the byte
    // length of exactly that ending, so a column added to or renamed at the end of
    // recordFileHeader has to be changed here as well.
    std::string oldHeader = recordFileHeader();
    oldHeader.erase(oldHeader.size() - std::strlen(",品種番号,品種名,傾向監視\r\n"));
    oldHeader += "\r\n";
    InspectionRecord before;
    before.time = today();
    // Midnight, so that the older line is not later than the verdicts appended after it.
    before.time.hour = 0;
    before.computer = computerName();
    before.count = 7;
    before.mean = 113.5f;
    before.modelHue = 113;
    before.tolerance = 10;
    before.band = {103, 123};
    before.percent = "100%";
    before.region = {40, 30, 100, 80};
    before.frameWidth = 320;
    before.frameHeight = 240;
    std::string oldLine = recordLine(before);
    // A record without a type ends in three empty columns, so cutting them leaves a line that
    // matches the older header.
    oldLine.erase(oldLine.size() - std::strlen(",,,\r\n"));
    oldLine += "\r\n";
    // The file is put there before the program has run, so the folder has to be made first.
    CreateDirectoryW(run.path(L"records").c_str(), nullptr);
    writeFile(path, oldHeader + oldLine);
    const Settings settings = Settings::with(Model{});
    run.writeCamera(Camera{});
    // The type repeats the model's values, and its name comes last. That name holds a comma and
    // quotation marks and stands unquoted here, so the program has to take the rest of the line as
    // the name.
    writeFile(run.path(L"quorlin.ini"), settings.text() + recordSection("1", "0", "30") +
                                            "[ProductTypes]\r\nActive=1\r\n"
                                            "Type1=113,10,1,40,30,100,80,320,240,赤キャップ,\"大\"\r\n");
    if (startProgram(run) == nullptr) return;
    expectReady(run, "recording a type");
    settleAfterReady(run);
    recordTrigger(run, 1, 0, "recording a type, 検査開始");
    recordTrigger(run, 2, VK_SPACE, "recording a type, Space");
    // Three records: the older line and the two verdicts.
    report.check(waitRecords(path, 3), "recording a type: both verdicts are appended to the day's file",
                 num(long(readRecords(path).records.size())) + " records");
    const RecordFile f = readRecords(path);
    // Compared byte for byte, so rewriting the file with the new header or reformatting the older
    // line fails even if every value stayed the same.
    report.check(f.bytes.compare(0, oldHeader.size() + oldLine.size(), oldHeader + oldLine) == 0,
                 "recording a type: the older header and line stay as they were", escaped(f.bytes.substr(0, 200)));
    report.check(f.bad.empty(), "recording a type: every line reads back", f.bad.empty() ? "" : escaped(f.bad.front()));
    if (f.records.size() < 3) return;
    report.check(f.records[0].count == 7 && f.records[0].typeNumber == 0 && f.records[0].typeName.empty(),
                 "recording a type: the older line reads as a record without a type");
    // Starts at 1, since record 0 is the older line without a type.
    bool typed = true;
    for (std::size_t i = 1; i < f.records.size(); ++i)
        typed = typed && f.records[i].typeNumber == 1 && f.records[i].typeName == "赤キャップ,\"大\"";
    report.check(typed, "recording a type: each verdict carries type 1 and its name",
                 num(f.records.back().typeNumber) + " " + quoted(wide(f.records.back().typeName)));
    // The drift watch is off: its column after the name stays empty.
    const std::string tail = ",1,\"赤キャップ,\"\"大\"\"\",\r\n";
    // The size is tested first because the start of the comparison would wrap round on a shorter
    // file. The quoted name has each inner quotation mark doubled: 赤キャップ,"大" becomes
    // "赤キャップ,""大""".
    report.check(f.bytes.size() > tail.size() && f.bytes.compare(f.bytes.size() - tail.size(), tail.size(), tail) == 0,
                 "recording a type: the name is written CSV-quoted, the drift watch's column after it empty",
                 escaped(f.bytes.substr(f.bytes.size() > 80 ? f.bytes.size() - 80 : 0)));
    closeWithButton(run, run.main(), "recording a type, 閉じる clicked");
}

void scenarioRecordPrune(const Args& a) {
    Run run(a.workdir, a.exe);
    // File names use this form of the computer name, so the names built below match those the
    // program takes for its own.
    const std::string me = fileSafeComputerName(computerName());
    // 40 days ago lies beyond the 30 days to keep and 2 days ago well within them.
    const std::string old = recordDateText(today(40));
    const std::string recent = recordDateText(today(2));
    const std::wstring pictures = run.path(L"records") + L"\\pictures";
    CreateDirectoryW(run.path(L"records").c_str(), nullptr);
    CreateDirectoryW(pictures.c_str(), nullptr);
    CreateDirectoryW((pictures + L"\\" + wide(old)).c_str(), nullptr);
    CreateDirectoryW((pictures + L"\\" + wide(recent)).c_str(), nullptr);
    const std::string ownOld = old + "\\" + me + "_" + old + "_101500000_7_NG.bmp";
    // As old as the file to be deleted but named after another station, which may share the
    // records folder: age alone must not be enough.
    const std::string otherOld = old + "\\OTHER-PC_" + old + "_101500000_7_NG.bmp";
    const std::string notOurs = old + "\\notes.txt";
    const std::string ownRecent = recent + "\\" + me + "_" + recent + "_101500000_8_NG.bmp";
    // All four files are written now, so their file times are new and only the dates in their
    // names and folders are old. The content "BM" is no complete picture either, so deletion has
    // to go by the names.
    for (const std::string& n : {ownOld, otherOld, notOurs, ownRecent}) writeFile(pictures + L"\\" + wide(n), "BM");
    writeFile(run.path(L"records") + L"\\" + wide(old + "_" + me + ".csv"), recordFileHeader());
    const Settings settings = Settings::with(Model{});
    run.writeCamera(Camera{});
    writeFile(run.path(L"quorlin.ini"), settings.text() + recordSection("1", "1", "30"));
    if (startProgram(run) == nullptr) return;
    expectReady(run, "pruning");
    // No inspection is made here: the old picture has to go through the start of the program
    // alone.
    const bool gone = waitUntil([&] { return !fileExists(pictures + L"\\" + wide(ownOld)); }, 5000);
    report.check(gone, "pruning: this station's picture of 40 days ago is deleted");
    // Looked at only after the old picture has gone, so deletion is known to have run. Each of the
    // three differs in one respect: another station, not a picture, still within the period.
    for (const std::string& n : {otherOld, notOurs, ownRecent})
        report.check(fileExists(pictures + L"\\" + wide(n)), "pruning: kept " + n);
    // The period covers pictures only; a record file of the same age and station stays.
    report.check(fileExists(run.path(L"records") + L"\\" + wide(old + "_" + me + ".csv")),
                 "pruning: the old record file is kept");
    closeWithButton(run, run.main(), "pruning, 閉じる clicked");
}

}  // namespace

// Each scenario builds its own Run from the arguments and passes nothing on to the next, so the
// order of the entries carries no meaning.
void addRecordScenarios(std::vector<Scenario>& scenarios) {
    scenarios.push_back({"record-off", scenarioRecordOff});
    scenarios.push_back({"record-on", scenarioRecordOn});
    scenarios.push_back({"record-dialog", scenarioRecordDialog});
    scenarios.push_back({"record-folder-gone", scenarioRecordFolderGone});
    scenarios.push_back({"record-prune", scenarioRecordPrune});
    scenarios.push_back({"record-held", scenarioRecordHeld});
    scenarios.push_back({"record-type", scenarioRecordType});
}

}  // namespace e2e
