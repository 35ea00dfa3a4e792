// Product types as an operator meets them: the active type after the title,
// the "品種" window from the system menu (switch, a refused switch, new,
// rename, delete), lines of the library it cannot read named and kept, and
// the active type back after a restart. A switch is judged at once: a red
// part is NG against the blue type.
#include "tests/e2e/e2e_iosim.h"
#include "tests/e2e/e2e_support.h"

#include <commctrl.h>

#include "product/type_controls.h"

namespace e2e {

namespace {

// The window is found by class, so its title stays free to be checked on its own in
// openTypesWindow.
const wchar_t kTypesClass[] = L"QuorlinTypesWindow";
// Windows uses the low four bits of a WM_SYSCOMMAND id itself, so an added menu item needs an id
// with those bits zero, as 0x0120 has.
const unsigned kTypesMenuCommand = 0x0120;

// Type 3 differs from type 1 only in name and frame size, 640x480 against 320x240, so its refusal
// can come from the size alone. Type 5 cannot be read, which leaves three rows to list. Number 4
// is left out because the scenario later registers a new type there.
const std::string kLibrary =
    "[ProductTypes]\r\n"
    "Active=1\r\n"
    "Type1=113,10,1,40,30,100,80,320,240,赤キャップ\r\n"
    "Type2=353,10,1,40,30,100,80,320,240,青キャップ\r\n"
    "Type3=113,10,1,40,30,100,80,640,480,大きい画像\r\n"
    "Type5=壊れた行\r\n";

// Gives null when no such window is visible. openTypesWindow polls until the result is not null,
// closeTypesWindow until it is null again.
HWND findTypesWindow(DWORD pid) {
    for (HWND w : visibleTopWindows(pid))
        if (className(w) == kTypesClass) return w;
    return nullptr;
}

// The control belongs to another process, but Windows copies the WM_GETTEXT buffer across. The
// buffer starts zeroed, so a control that is not there gives an empty string. Text beyond 1023
// characters is cut.
std::wstring editText(HWND w, int id) {
    wchar_t text[1024] = {};
    SendMessageW(GetDlgItem(w, id), WM_GETTEXT, 1024, LPARAM(text));
    return text;
}

void setEdit(HWND w, int id, const wchar_t* text) { SendMessageW(GetDlgItem(w, id), WM_SETTEXT, 0, LPARAM(text)); }

std::wstring status(HWND w) { return windowText(GetDlgItem(w, TypeStatusFieldId)); }

// Callers must stop the scenario on null, since every later step needs the window. Any box that
// comes up with the window is left for the caller to answer.
HWND openTypesWindow(Run& run, const std::string& when) {
    // Posted rather than sent: a send returns only when the handler does, and a box waiting for an
    // answer inside it would hold up the test that has to give that answer.
    PostMessageW(run.main(), WM_SYSCOMMAND, kTypesMenuCommand, 0);
    HWND w = nullptr;
    waitUntil([&] { return (w = findTypesWindow(run.pid())) != nullptr; });
    report.check(w != nullptr, when + ": the system menu's 品種… opens the \"品種\" window", threadState(run.main()));
    if (w != nullptr) {
        report.check(windowText(w) == L"品種", when + ": its title", quoted(windowText(w)));
        report.check(IsWindowEnabled(run.main()) == 0, when + ": the main window is disabled meanwhile");
    }
    return w;
}

// Waits for both effects of closing, the window gone and the main window enabled again, because a
// trigger or a click on the main window usually comes next.
void closeTypesWindow(Run& run, HWND w, const std::string& when) {
    report.check(clickControl(w, TypeCloseButtonId), when + ": 閉じる clicked");
    parkCursor();
    report.check(waitUntil([&] { return findTypesWindow(run.pid()) == nullptr; }), when + ": the window closes");
    report.check(waitUntil([&] { return IsWindowEnabled(run.main()) != 0; }), when + ": the main window is enabled");
}

// LVM_GETITEMCOUNT passes no pointers, so it works across processes. Messages that fill an LVITEM
// would need memory inside the program, which is why the tests read the chosen row from the edit
// fields instead.
int rows(HWND w) { return int(SendMessageW(GetDlgItem(w, TypeListId), LVM_GETITEMCOUNT, 0, 0)); }

// Polls, because the program changes its title in its own time after a start, a switch or a closed
// window.
void expectTitle(Run& run, const std::wstring& want, const std::string& when) {
    report.check(waitUntil([&] { return windowText(run.main()) == want; }), when + ": the title reads " + quoted(want),
                 quoted(windowText(run.main())));
}

// `count` is the inspection number expected since the program started, so it goes up by one with
// each call and begins at 1 again after a restart.
void inspect(Run& run, int count, const wchar_t* verdict, const wchar_t* percent, const std::string& how) {
    pressTrigger(run, VK_SPACE);
    // The verdict is made a std::wstring so that == compares the text; two wchar_t pointers would
    // be compared as addresses. Whatever is not "OK" is expected in red.
    expectVerdict(run, count, verdict, percent, std::wstring(verdict) == L"OK" ? kGreen : kRed, how);
}

// --- types-window -------------------------------------------------------------

void scenarioTypesWindow(const Args& a) {
    Run run(a.workdir, a.exe);
    const Settings settings = Settings::with(Model{});
    run.writeCamera(Camera{});
    // The library goes after the settings text, so [ProductTypes] is the last section, and it has
    // to be on disk before the program starts for Active=1 to show in the first title.
    writeFile(run.path(L"quorlin.ini"), settings.text() + kLibrary);
    if (startProgram(run) == nullptr) return;
    expectReady(run, "types");
    expectTitle(run, L"ソルベナ Ver1.01 品種 1：赤キャップ", "types, at start");
    settleAfterReady(run);
    inspect(run, 1, L"OK", L"100%", "types, red part against type 1");

    HWND w = openTypesWindow(run, "types window");
    if (w == nullptr) return;
    // The box about the damaged line is up as soon as the window opens and has to be answered
    // before the window's own controls are used.
    answerBox(run, IDOK, L"品種", L"品種 5 の内容が読めません。", "types window, a damaged line");
    report.check(rows(w) == 3, "types window: three types listed", num(rows(w)) + " rows");
    report.check(status(w) == L"使用中：品種 1「赤キャップ」", "types window: the active type", quoted(status(w)));
    report.check(editText(w, TypeNumberEditId) == L"1" && editText(w, TypeNameEditId) == L"赤キャップ",
                 "types window: the active type's row is chosen",
                 quoted(editText(w, TypeNumberEditId)) + " " + quoted(editText(w, TypeNameEditId)));
    // Kept to show that a refused switch leaves the whole file as it was, not just the Active
    // line.
    const std::string before = ini(run);

    // A type for another frame size is refused with the start-up check's words.
    setEdit(w, TypeNumberEditId, L"3");
    report.check(clickControl(w, TypeSwitchButtonId), "types window, type 3: この品種に切替 clicked");
    answerBox(run, IDOK, kErrorCaption, L"モデル設定サイズとビデオサイズが異なります。モデルを再設定してください。",
              "types window, type 3 refused");
    report.check(ini(run) == before, "types window, type 3 refused: quorlin.ini unchanged");
    setEdit(w, TypeNumberEditId, L"9");
    report.check(clickControl(w, TypeSwitchButtonId), "types window, type 9: この品種に切替 clicked");
    answerBox(run, IDOK, L"品種", L"品種 9 はありません。", "types window, no type 9");

    // Only the number is typed; the switch goes by the number field, so no row has to be clicked
    // in the list.
    setEdit(w, TypeNumberEditId, L"2");
    report.check(clickControl(w, TypeSwitchButtonId), "types window, type 2: この品種に切替 clicked");
    report.check(waitUntil([&] { return status(w) == L"使用中：品種 2「青キャップ」"; }),
                 "types window: type 2 is active", quoted(status(w)));
    // AData129 takes the first field of the Type2 line, 353, and AJudge the second, 10. Types 1
    // and 2 share the 10, so it is AData129 that tells them apart.
    report.check(iniHas(run, "Active=2") && iniHas(run, "AData129=353") && iniHas(run, "AJudge=10"),
                 "types window: [VideoCap] holds type 2's model, Active=2", escaped(ini(run)));
    // The search includes the line end, so nothing may have been added to the damaged line either.
    report.check(ini(run).find("Type5=壊れた行\r\n") != std::string::npos, "types window: the damaged line is kept");
    closeTypesWindow(run, w, "types window");
    expectTitle(run, L"ソルベナ Ver1.01 品種 2：青キャップ", "types, after the switch");
    expectReady(run, "types, after the switch");
    // The next inspection is judged against the blue type.
    inspect(run, 2, L"NG", L"32%", "types, red part against type 2");
    // The part turns blue by swapping the two colour values; the other camera fields keep their
    // defaults, so colour is the only thing that changes between inspections 2 and 3.
    Camera blue;
    blue.red = 0;
    blue.blue = 255;
    changeCamera(run, blue);
    inspect(run, 3, L"OK", L"100%", "types, blue part against type 2");
    closeWithButton(run, run.main(), "types, 閉じる clicked");

    // A restart comes back with type 2.
    if (startProgram(run) == nullptr) return;
    expectReady(run, "types, restarted");
    expectTitle(run, L"ソルベナ Ver1.01 品種 2：青キャップ", "types, restarted");
    settleAfterReady(run);
    // Neither quorlin.ini nor the camera is written again before the restart, so the blue part is
    // still in view and 100% shows that the model of type 2 came back along with its title.
    inspect(run, 1, L"OK", L"100%", "types restarted, blue part against type 2");

    w = openTypesWindow(run, "types window, again");
    if (w == nullptr) return;
    // The box comes up again because the line is still in the file.
    answerBox(run, IDOK, L"品種", L"品種 5 の内容が読めません。", "types window again, the damaged line");
    // New from the model in use, under a number already taken, then a free one.
    setEdit(w, TypeNumberEditId, L"1");
    setEdit(w, TypeNameEditId, L"緑キャップ");
    report.check(clickControl(w, TypeNewButtonId), "types window, new as 1: 現在のモデルで新規登録 clicked");
    answerBox(run, IDOK, L"品種", L"品種 1「赤キャップ」はすでにあります。", "types window, number 1 taken");
    // Only the number is changed. The name 緑キャップ stays in its field from the refused try, and the
    // Type4 line checked below relies on that.
    setEdit(w, TypeNumberEditId, L"4");
    report.check(clickControl(w, TypeNewButtonId), "types window, new as 4: 現在のモデルで新規登録 clicked");
    report.check(waitUntil([&] { return rows(w) == 4; }), "types window: type 4 listed", num(rows(w)) + " rows");
    // The nine numbers are those of type 2, the model in use, and only the name comes from the
    // window. Registering also makes the new type the active one.
    report.check(iniHas(run, "Type4=353,10,1,40,30,100,80,320,240,緑キャップ") && iniHas(run, "Active=4"),
                 "types window: type 4 holds the model in use and is active", escaped(ini(run)));
    // Two blanks before the name and one after it; the line expected in the file has none of them.
    setEdit(w, TypeNameEditId, L"  青キャップ（予備） ");
    report.check(clickControl(w, TypeRenameButtonId), "types window: 名前を変更 clicked");
    report.check(waitUntil([&] { return iniHas(run, "Type4=353,10,1,40,30,100,80,320,240,青キャップ（予備）"); }),
                 "types window: type 4 renamed, the blanks at the ends dropped", escaped(ini(run)));
    setEdit(w, TypeNameEditId, L"");
    report.check(clickControl(w, TypeRenameButtonId), "types window, empty name: 名前を変更 clicked");
    answerBox(run, IDOK, L"品種", L"品種名を入力してください。", "types window, empty name");
    // Deleting asks first; No keeps the type.
    setEdit(w, TypeNumberEditId, L"4");
    report.check(clickControl(w, TypeDeleteButtonId), "types window: 削除 clicked");
    answerBox(run, IDNO, L"品種", L"品種 4「青キャップ（予備）」を削除しますか？", "types window, delete, No");
    // Both the file and the list are looked at, since either could lose the type without the
    // other.
    report.check(iniHas(run, "Active=4") && rows(w) == 4, "types window, delete, No: type 4 kept");
    report.check(clickControl(w, TypeDeleteButtonId), "types window: 削除 clicked again");
    // Type 4 is the active type at this point, and the box has to say so; Yes still deletes it.
    answerBox(run, IDYES, L"品種", L"使用中の品種です。", "types window, delete, Yes");
    report.check(waitUntil([&] { return rows(w) == 3; }), "types window: type 4 gone", num(rows(w)) + " rows");
    // Active=0 stands for no active type. The model itself stays in [VideoCap] with 353, which is
    // why the blue part is still OK in the inspection below.
    report.check(iniHas(run, "Active=0") && ini(run).find("Type4=") == std::string::npos &&
                     iniHas(run, "AData129=353"),
                 "types window: no type active, the model in use stays", escaped(ini(run)));
    closeTypesWindow(run, w, "types window, after the delete");
    expectTitle(run, kMainTitle, "types, no type active");
    inspect(run, 2, L"OK", L"100%", "types, blue part with no type active");

    // Every change is in the history beside quorlin.ini (recording is off).
    const std::wstring dir = run.dir();
    // rfind with position 0 matches only at the start of the text, so the file has to begin with
    // the UTF-8 byte order mark and then the header row.
    report.check(history(dir).rfind("\xEF\xBB\xBF日時,端末,ユーザー,操作元,変更,変更前,変更後,画像\r\n", 0) == 0,
                 "change history: a file beside quorlin.ini with its header");
    expectHistory(run, dir, {",操作者,品種切替,品種 1「赤キャップ」,品種 2「青キャップ」"}, "the switch to type 2");
    // The last field opens with a CSV quote and the expected text stops inside it, so the details
    // after the tolerance are not checked here.
    expectHistory(run, dir, {",操作者,品種登録,品種 2「青キャップ」,\"品種 4「緑キャップ」（色相 353、許容差 10"},
                  "type 4 made");
    expectHistory(run, dir, {",品種名変更,品種 4「緑キャップ」,品種 4「青キャップ（予備）」"}, "type 4 renamed");
    expectHistory(run, dir, {",品種削除,\"品種 4「青キャップ（予備）」（色相 353", ",なし,"}, "type 4 deleted");
    closeWithButton(run, run.main(), "types again, 閉じる clicked");
}

// --- types-hostile-library ----------------------------------------------------

// A library of 10,000 Type lines as a careless script or a bad copy could
// leave it, with what the window must say of each line ("" for a type it
// takes): every number 1-999 once, one in ten of them damaged, and between
// and after them numbers out of range, repeated numbers in other spellings,
// and damaged repeats. A comment in Shift-JIS, an unknown key and a second
// Active line are no problems and stay too.
struct HostileLibrary {
    std::string text;                   // from [ProductTypes] to the end of the file
    std::vector<std::string> problems;  // in file order
    // Counts the lines with no problem and so the rows the window must list: 999 numbers less the
    // 100 damaged ones, 899.
    int types = 0;
};

// Builds the text and the expected messages in one pass, so the two cannot drift apart. A first
// part writes each number 1-999 followed by one hostile line, 1,998 lines; a second adds 8,002
// more hostile lines to reach 10,000. With 899 usable types that makes 9,101 problems.
HostileLibrary hostileLibrary() {
    const std::string good = "113,10,1,40,30,100,80,320,240,";
    std::string tooLong;
    for (int i = 0; i < 33; ++i) tooLong += "長";
    // Eight kinds of damage. Two places below pick from them with % 8, so a ninth entry would
    // never be used until both are changed.
    const std::string damaged[] = {
        "113,10,1,40,30,100,80,320,240",          // no name
        "113,10,1,40,30,abc,80,320,240,文字の幅",  // a field that is no number
        "113,10,4,40,30,100,80,320,240,ブザー4",   // buzzer beyond 3
        "113,10,1,40,30,100,80,0,240,画像幅0",     // no frame size
        good + tooLong,                           // 33 characters
        good + "\xFF\xFE壊れた名前",              // not UTF-8
        "113,10,1,40,30,100,80,99999999999,240,桁あふれ",
        "",
    };
    HostileLibrary lib;
    std::string& t = lib.text;
    t = "[ProductTypes]\r\n"
        "; \x83\x5C\x83\x8B\x83\x78\x83\x69\x82\xCC\x95\x69\x8E\xED\r\n"  // "ソルベナの品種" in Shift-JIS
        "Active=1\r\n";
    // Counts Type lines only. The comments, the Active lines and the other keys are added to the
    // text directly and so stay out of the 10,000.
    int lines = 0;
    // Every Type line goes through here. An empty `problem` marks a line the program takes; any
    // other text is the message it must give, stored in file order because the box names the first
    // ones.
    const auto line = [&](const std::string& key, const std::string& value, const std::string& problem) {
        t += key + "=" + value + "\r\n";
        if (problem.empty()) ++lib.types;
        else lib.problems.push_back(problem);
        ++lines;
    };
    const auto outOfRange = [&](const std::string& key) {
        // The value is a good one, so the key alone is at fault.
        line(key, good + "範囲外", "「" + key + "」は品種番号（1〜999）として読めません。");
    };
    // The message gives the plain number however the key was spelled: "type3" and "TYPE7" are
    // repeats of 3 and 7. It is the same for good and damaged values, as a repeat is not used in
    // either case.
    const auto repeated = [&](const std::string& spelling, int n, const std::string& value) {
        line(spelling + num(n), value, "品種 " + num(n) + " が 2 回以上書かれています。最初の行を使います。");
    };
    // A hostile line of each kind in turn; `k` counts them, `emitted` the numbers written so far.
    const auto hostile = [&](int k, int emitted) {
        // Always a number already written, otherwise the line would not be a repeat. In the first
        // part k is n - 1, so this gives n itself: k = 26 repeats number 27, whose own line is
        // damaged, and the good repeat still must not take its place. In the second part it runs
        // through 1-999 again from k = 999.
        const int earlier = k % emitted + 1;
        switch (k % 8) {
        case 0: outOfRange("Type0"); break;
        case 1: outOfRange("Type" + num(1000 + k)); break;
        case 2: repeated("type", earlier, good + "小文字の重複"); break;
        // A leading zero is not another spelling of the number: "Type03" is reported as out of
        // range, not as a repeat of type 3.
        case 3: outOfRange("Type0" + num(earlier)); break;
        case 4: outOfRange("Type" + num(earlier) + "x"); break;
        case 5: outOfRange("Type-" + num(k)); break;
        // k / 8 goes up by one each time this case comes round, so the repeats go through all
        // eight kinds of damage in turn.
        case 6: repeated("TYPE", earlier, damaged[(k / 8) % 8]); break;
        // The value is the blue model, so a repeat that won over the first line would change the
        // type from red to blue.
        default: repeated("Type", earlier, "353,10,1,40,30,100,80,320,240,重複"); break;
        }
    };
    int k = 0;
    for (int n = 1; n <= 999; ++n) {
        // Hits 7, 17, ... 997, one hundred numbers. n / 10 then picks the damage: 7 takes entry 0,
        // 17 entry 1, and 87 entry 0 again.
        if (n % 10 == 7) {
            line("Type" + num(n), damaged[(n / 10) % 8], "品種 " + num(n) + " の内容が読めません。");
        } else {
            // 998 is the only usable blue type and is the one the scenario switches to, so the
            // verdict on a red part shows whether the switch took effect.
            line("Type" + num(n), n == 998 ? "353,10,1,40,30,100,80,320,240,青キャップ" : good + "品種" + num(n), "");
        }
        hostile(k++, n);
        // The first Active line is the one that counts: the program must still start with type 1
        // although this later line names 998.
        if (n == 500) t += "Comment=手で足したメモ（品種ではない）\r\nActive=998\r\n";
    }
    while (lines < 10000) hostile(k++, 999);
    // A section after the library shows that a switch does not disturb what follows it; the
    // comparison runs to the end of the file and so covers it.
    t += "\r\n[Memo]\r\n; 最後の節もそのまま\r\nNote=1\r\n";
    return lib;
}

void scenarioTypesHostileLibrary(const Args& a) {
    Run run(a.workdir, a.exe);
    const HostileLibrary lib = hostileLibrary();
    run.writeCamera(Camera{});
    writeFile(run.path(L"quorlin.ini"), Settings::with(Model{}).text() + lib.text);
    const std::string start = ini(run);
    // Leaves out everything before the section, as [VideoCap] does change with a switch. Without
    // the section it gives an empty string, which makes the comparison fail rather than substr
    // throw.
    const auto library = [](const std::string& bytes) {
        const std::size_t at = bytes.find("[ProductTypes]\r\n");
        return at == std::string::npos ? std::string() : bytes.substr(at);
    };
    if (startProgram(run) == nullptr) return;
    expectReady(run, "hostile library");
    expectTitle(run, L"ソルベナ Ver1.01 品種 1：品種1", "hostile library, at start");
    settleAfterReady(run);
    inspect(run, 1, L"OK", L"100%", "hostile library, red part against type 1");

    // The window opens with one box naming the first lines it could not
    // take and how many more there are.
    const DWORD asked = GetTickCount();
    PostMessageW(run.main(), WM_SYSCOMMAND, kTypesMenuCommand, 0);
    Box box;
    const bool boxShown = waitBoxWith(run.pid(), IDOK, box);
    // Unsigned subtraction stays right even if the tick count wraps to zero in between.
    const DWORD tookMs = GetTickCount() - asked;
    HWND w = findTypesWindow(run.pid());
    if (!report.check(boxShown && w != nullptr, "hostile library: 品種… opens the window and its box",
                      threadState(run.main())))
        return;
    report.line("      (10,000 lines: the window and its box " + num(tookMs) + " ms after 品種…)");
    report.check(tookMs < 10000, "hostile library: the window opens within 10 s", num(tookMs) + " ms");
    std::string named = "品種の設定に読めない行があります。これらの行は使わずに、設定ファイルにそのまま残してあります。\n";
    for (std::size_t i = 0; i < 10; ++i) named += "\n・" + lib.problems[i];
    // The ten lines already named are taken off: 9,101 problems give "ほか 9091 件".
    named += "\n・ほか " + num(static_cast<long long>(lib.problems.size()) - 10) + " 件\n\n設定ファイル：";
    const std::wstring path = L"\\quorlin.ini";
    // The box ends with the full path of the file, which depends on the work directory, so only
    // the text before it and the file name at its end are compared. The length test has to come
    // before the last comparison: with a shorter text the subtraction would wrap and compare would
    // throw.
    report.check(box.caption == L"品種" && box.text.rfind(wide(named), 0) == 0 &&
                     box.text.size() > path.size() &&
                     box.text.compare(box.text.size() - path.size(), path.size(), path) == 0,
                 "hostile library: the box names the first ten problem lines, the count of the rest and the file",
                 quoted(box.caption) + " " + quoted(box.text));
    report.check(clickBoxOk(box), "hostile library: OK closes the box");
    report.check(waitUntil([&] { return rows(w) == lib.types; }), "hostile library: every usable type is listed",
                 num(rows(w)) + " rows, " + num(lib.types) + " usable");
    // The whole file is compared, with the problem lines already read and reported by then.
    report.check(ini(run) == start, "hostile library: opening the window writes nothing");

    // A good type from the far end of the list is switched to.
    setEdit(w, TypeNumberEditId, L"998");
    report.check(clickControl(w, TypeSwitchButtonId), "hostile library, type 998: この品種に切替 clicked");
    report.check(waitUntil([&] { return status(w) == L"使用中：品種 998「青キャップ」"; }),
                 "hostile library: type 998 is active", quoted(status(w)));
    std::string want = library(start);
    // Replaces the first match only, 10 bytes with the line end. The second Active line is
    // expected to stay where it is.
    want.replace(want.find("Active=1\r\n"), 10, "Active=998\r\n");
    // Used after the switch, after the exit and after the restart, since each of these is a moment
    // when the program could write the file again.
    const auto expectKept = [&](const std::string& when) {
        const std::string now = ini(run);
        report.check(library(now) == want,
                     when + ": every line of the library and after it is kept byte for byte, only Active changed",
                     num(library(now).size()) + " bytes, want " + num(want.size()));
        report.check(iniHas(run, "AData129=353") && iniHas(run, "AJudge=10"),
                     when + ": [VideoCap] holds type 998's model");
    };
    expectKept("hostile library, switched");
    closeTypesWindow(run, w, "hostile library");
    expectTitle(run, L"ソルベナ Ver1.01 品種 998：青キャップ", "hostile library, after the switch");
    expectReady(run, "hostile library, after the switch");
    inspect(run, 2, L"NG", L"32%", "hostile library, red part against type 998");
    expectHistory(run, run.dir(), {",操作者,品種切替,品種 1「品種1」,品種 998「青キャップ」"}, "the switch to type 998");
    closeWithButton(run, run.main(), "hostile library, 閉じる clicked");
    expectKept("hostile library, after the exit");

    if (startProgram(run) == nullptr) return;
    expectReady(run, "hostile library, restarted");
    expectTitle(run, L"ソルベナ Ver1.01 品種 998：青キャップ", "hostile library, restarted");
    closeWithButton(run, run.main(), "hostile library restarted, 閉じる clicked");
    expectKept("hostile library, after the restart");
}

// --- types-none ---------------------------------------------------------------

// Without the section nothing changes: the title is the plain one and
// storing a model adds no section.
void scenarioTypesNone(const Args& a) {
    Run run(a.workdir, a.exe);
    const Settings settings = Settings::with(Model{});
    if (startProgram(run, Camera{}, settings) == nullptr) return;
    expectReady(run, "no types");
    settleAfterReady(run);
    report.check(windowText(run.main()) == kMainTitle, "no types: the plain title", quoted(windowText(run.main())));
    HWND w = openTypesWindow(run, "no types, window");
    if (w == nullptr) return;
    report.check(rows(w) == 0, "no types: the list is empty");
    report.check(status(w) == L"使用中の品種はありません。いまのモデルは品種に登録されていません。",
                 "no types: the state says so", quoted(status(w)));
    report.check(editText(w, TypeNumberEditId) == L"1", "no types: number 1 offered",
                 quoted(editText(w, TypeNumberEditId)));
    closeTypesWindow(run, w, "no types, window");
    // Opening and closing the window must not add an empty [ProductTypes] section, so the file is
    // compared with exactly the text it started from.
    report.check(ini(run) == settings.text(), "no types: quorlin.ini unchanged", escaped(ini(run)));
    expectTitle(run, kMainTitle, "no types, after the window");
    closeWithButton(run, run.main(), "no types, 閉じる clicked");
}

// --- types-plc ------------------------------------------------------------------

// The unit's port 0 as a PLC drives it: the number on bits 1-7 and the
// trigger on bit 0, each active-low.
std::string plcUnit(int number, bool trigger) {
    // Active-low means a set bit reads as 0. Number 0 with no trigger gives 255, and number 2 with
    // the trigger gives 255 & ~5 = 250. Seven bits hold 0-127; 128 would be masked off and read as
    // 0.
    const int input = 255 & ~((number << 1) | (trigger ? 1 : 0));
    return "[IoSim]\r\nUnits=1\r\n[Unit1]\r\nVendorID=0x0BFE\r\nProductID=0x1002\r\nInputLength=9\r\n"
           "OutputLength=9\r\nInput=" + num(input) + "\r\nAnswer=now\r\n";
}

// A write can fail while another process has the file open, so it is tried again every 5 ms until
// it succeeds.
void setPlc(Run& run, int number, bool trigger) {
    while (!writeFile(run.path(L"iosim.ini"), plcUnit(number, trigger))) Sleep(5);
}

// Compared directly with the times in the I/O log, so both must come from the same clock. The
// frequency is divided first: at 10,000,000 ticks a second, 10,000 ticks make one millisecond, and
// no large product can overflow.
long long nowMs() {
    LARGE_INTEGER f, t;
    QueryPerformanceFrequency(&f);
    QueryPerformanceCounter(&t);
    return (long long)(t.QuadPart / (f.QuadPart / 1000));
}

// The first value written to port 1 at or after `since` that is `value`, and when.
bool codeWritten(const Run& run, long long since, int value, long long* at = nullptr) {
    // `at` is left alone when no write matches, so callers may use it only after true.
    for (const IoLine& l : ioLog(run))
        if (l.ms >= since && l.portWrite() && l.value() == value) {
            if (at != nullptr) *at = l.ms;
            return true;
        }
    return false;
}

std::vector<long long> readsSince(const Run& run, long long since) {
    std::vector<long long> reads;
    for (const IoLine& l : ioLog(run))
        if (l.ms >= since && l.readRequest()) reads.push_back(l.ms);
    return reads;
}

// Gives the report text for a failed check; lines before `since` are dropped so that it shows only
// the codes of the step in question.
std::string codesSince(const Run& run, long long since) {
    std::vector<IoLine> lines;
    for (const IoLine& l : ioLog(run))
        if (l.ms >= since) lines.push_back(l);
    return codesText(portCodes(lines, 1));
}

void scenarioTypesPlc(const Args& a) {
    Run run(a.workdir, a.exe);
    Settings settings = Settings::with(Model{});
    settings.set("UsbUse", "1");
    settings.set("UsbNo", "1");
    run.writeCamera(Camera{});
    // The unit's input must exist before the program starts. Number 0 asks for no change, so the
    // start-up type stays until the test asks for another.
    setPlc(run, 0, false);
    writeFile(run.path(L"quorlin.ini"), settings.text() + "[ProductTypes]\r\nSelect=1\r\nActive=1\r\n"
                                            "Type1=113,10,1,40,30,100,80,320,240,赤キャップ\r\n"
                                            "Type2=353,10,1,40,30,100,80,320,240,青キャップ\r\n"
                                            "Type3=113,10,1,40,30,100,80,640,480,大きい画像\r\n");
    if (startProgram(run) == nullptr) return;
    expectReady(run, "plc");
    settleAfterReady(run);
    report.check(waitUntil([&] { return codeWritten(run, 0, 16); }), "plc: bit 4 (type ready) is written once ready",
                 codesSince(run, 0));

    // Type 2 asked for: bit 4 drops at the first read, and comes back with
    // the switch at the second.
    long long t0 = nowMs();
    setPlc(run, 2, false);
    long long readyAt = 0;
    const bool switched = waitUntil([&] { return codeWritten(run, t0, 16, &readyAt); });
    report.check(switched && codeWritten(run, t0, 0), "plc, type 2: status 0 at the first read, 16 after the switch",
                 codesSince(run, t0));
    expectTitle(run, L"ソルベナ Ver1.01 品種 2：青キャップ", "plc, type 2");
    report.check(waitUntil([&] { return iniHas(run, "Active=2") && iniHas(run, "AData129=353"); }),
                 "plc, type 2: quorlin.ini holds type 2", escaped(ini(run)));
    // The first two reads after the change matter: the first sees the new number, the second
    // confirms it. The times are only printed, not checked.
    const std::vector<long long> reads = readsSince(run, t0);
    if (switched && reads.size() >= 2)
        report.line("      (changeover: ready " + num(readyAt - reads[1]) + " ms after the read that made the number stable, " +
                    num(readyAt - reads[0]) + " ms after the first read that saw it)");
    // The next trigger is judged against type 2: red is NG.
    t0 = nowMs();
    setPlc(run, 2, true);
    expectVerdict(run, 1, L"NG", L"32%", kRed, "plc, trigger on type 2");
    setPlc(run, 2, false);
    // The status bit is added to the inspection codes: 16 + 1 = 17 and 16 + 4 = 20.
    report.check(waitUntil([&] { return codeWritten(run, t0, 17) && codeWritten(run, t0, 20); }),
                 "plc, trigger on type 2: busy 17 and NG 20 carry bit 4", codesSince(run, t0));

    // Type 9 does not exist, type 3 does not fit: bit 5, a title mark, and a
    // trigger meanwhile waits rather than being judged on type 2.
    for (int wanted : {9, 3}) {
        const std::string when = "plc, type " + num(wanted);
        t0 = nowMs();
        setPlc(run, wanted, false);
        report.check(waitUntil([&] { return codeWritten(run, t0, 32); }), when + ": bit 5 (type refused) is written",
                     codesSince(run, t0));
        expectTitle(run, L"ソルベナ Ver1.01 品種 2：青キャップ ［品種 " + std::to_wstring(wanted) + L" に切り替えられません］",
                    when);
        // With a PLC in control there may be nobody to answer a box, so the refusal shows only in
        // the title and on the output.
        report.check(findBox(run.pid()) == nullptr, when + ": no box stops the line");
    }
    setPlc(run, 3, true);
    // That nothing happens cannot be polled for, so the program gets a fixed time in which it
    // could wrongly inspect.
    Sleep(1500);
    report.check(controlText(run.main(), CountLabel) == L"No. 1", "plc, trigger while refused: nothing is inspected",
                 quoted(controlText(run.main(), CountLabel)));
    // The PLC goes back to type 2: the waiting trigger is inspected on it.
    t0 = nowMs();
    // The trigger bit is released in the same write that brings back type 2, so inspection 2 can
    // only come from the trigger that was waiting.
    setPlc(run, 2, false);
    expectVerdict(run, 2, L"NG", L"32%", kRed, "plc, back to type 2");
    expectTitle(run, L"ソルベナ Ver1.01 品種 2：青キャップ", "plc, back to type 2");
    report.check(iniHas(run, "Active=2"), "plc: type 2 stayed active throughout");
    // 0 means no change.
    t0 = nowMs();
    // Number and trigger arrive together. Type 2 must still be in use, which the 32% of the red
    // part shows.
    setPlc(run, 0, true);
    expectVerdict(run, 3, L"NG", L"32%", kRed, "plc, number 0 and a trigger");
    setPlc(run, 0, false);
    // The source column reads PLC here, where a switch made in the window has 操作者.
    expectHistory(run, run.dir(), {",PLC,品種切替,品種 1「赤キャップ」,品種 2「青キャップ」"}, "the PLC's switch, by the PLC");
    report.check(history(run.dir()).find("品種 9") == std::string::npos, "change history: a refused switch is no change");
    closeWithButton(run, run.main(), "plc, 閉じる clicked");
}

}  // namespace

// The scenarios are in the unnamed namespace and cannot be reached from other source files, so a
// new one runs only once it is added here.
void addTypeScenarios(std::vector<Scenario>& scenarios) {
    scenarios.push_back({"types-window", scenarioTypesWindow});
    scenarios.push_back({"types-none", scenarioTypesNone});
    scenarios.push_back({"types-hostile-library", scenarioTypesHostileLibrary});
    scenarios.push_back({"types-plc", scenarioTypesPlc});
}

}  // namespace e2e
