// The administrator's lock as an operator and an administrator meet it: a
// password set from the system menu's "管理者ロック…", then モデル, I/O,
// 検査記録 and changes in the 品種 window ask for it; a wrong one is
// refused with a wait before the next try; inspecting never asks; removing
// it brings the old behaviour back. quorlin.ini holds only the salted hash;
// setting, changing and removing the password each leave a line in the
// change history, which never holds the password either.
#include "tests/e2e/e2e_support.h"

#include "lock/admin_lock.h"
#include "record/change_history.h"
#include "lock/lock_controls.h"
#include "product/type_controls.h"

namespace e2e {

namespace {

// The checks look windows up by these class names. They have to match the names the program
// registers: a name that matches no window makes windowOf return nullptr, which expectNoPrompt and
// the "stays closed" checks read as success.
const wchar_t kPromptClass[] = L"QuorlinLockPrompt";
const wchar_t kLockWindowClass[] = L"QuorlinLockWindow";
// The scenarios post these ids as WM_SYSCOMMAND instead of opening the system menu. Windows uses
// the low four bits of that message's wParam itself, so the ids are multiples of 16 (0x0110,
// 0x0120, 0x0130).
const unsigned kLockMenuCommand = 0x0130;
const unsigned kRecordMenuCommand = 0x0110;
const unsigned kTypesMenuCommand = 0x0120;
const std::string kPassword = "Kanri-7";
// Has characters outside ASCII, so its UTF-8 and UTF-16 bytes differ by more than interleaved
// zeros. A password added to a scenario also belongs in kTyped, because expectNoPasswordIn
// searches for what that array lists.
const std::string kNewPassword = "Seizou-ライン9";
// Every password the scenario types, the wrong ones included.
const char* const kTyped[] = {"Kanri-7", "Kanri-8", "kanri-7", "Seizou-ライン9"};

// WM_SETTEXT replaces what the field held, so a field can be filled again without clearing it. The
// message is sent, not posted: the text is in place before the caller clicks a button.
void setEdit(HWND w, int id, const std::string& text) {
    SendMessageW(GetDlgItem(w, id), WM_SETTEXT, 0, LPARAM(wide(text).c_str()));
}

// A box of the lock with the given button, answered with it.
void answerBox(Run& run, int button, const std::wstring& textPart, const std::string& when) {
    e2e::answerBox(run, button, L"管理者ロック", textPart, when);
}

// Waits for the prompt over whatever asked, and checks what it names.
HWND expectPrompt(Run& run, const std::wstring& what, const std::string& when) {
    // Returns nullptr when no prompt appears, and callers then leave the scenario, since the steps
    // after it need the handle. A wrong title or text is reported but still returns the prompt, so
    // the run goes on.
    HWND prompt = waitWindow(run, kPromptClass);
    if (!report.check(prompt != nullptr, when + ": the password is asked for", threadState(run.main())))
        return nullptr;
    // The name is searched with its brackets, 「モデル」 for モデル, so the same word elsewhere in the
    // sentence does not count as a match.
    const std::wstring text = windowText(GetDlgItem(prompt, LockPromptTextId));
    report.check(windowText(prompt) == L"管理者ロック" && text.find(L"「" + what + L"」") != std::wstring::npos,
                 when + ": the prompt names " + quoted(what), quoted(windowText(prompt)) + " " + quoted(text));
    report.check(IsWindowEnabled(run.main()) == 0, when + ": the main window waits meanwhile");
    return prompt;
}

// Enters a password in the prompt; true when the prompt closed.
bool enterPassword(Run& run, HWND prompt, const std::string& password, const std::string& when) {
    // OK is disabled during the wait that follows a wrong password. Waiting for it here lets a
    // caller retry straight after a refusal, with no sleep of its own.
    HWND ok = GetDlgItem(prompt, LockOkButtonId);
    report.check(waitUntil([&] { return IsWindowEnabled(ok) != 0; }), when + ": OK takes input");
    setEdit(prompt, LockPasswordEditId, password);
    report.check(clickControl(prompt, LockOkButtonId), when + ": OK clicked");
    parkCursor();
    // Two outcomes end the wait: the prompt is gone, or a standard dialog box (class #32770) has
    // come up. A refused password gives the second while the prompt still exists, so the result is
    // false, and the box is left open for the caller to answer with answerBox.
    return waitUntil([&] { return !IsWindow(prompt) || windowOf(run, L"#32770") != nullptr; }) && !IsWindow(prompt);
}

// `back`: the window that asked, which takes input again.
void cancelPrompt(HWND prompt, HWND back, const std::string& when) {
    report.check(clickControl(prompt, LockCancelButtonId), when + ": キャンセル clicked");
    parkCursor();
    report.check(waitUntil([&] { return !IsWindow(prompt); }), when + ": the prompt closes");
    // The prompt can sit over a window other than the main one. Over the 品種 window that window is
    // enabled again while the main window stays disabled, so the caller has to say which one to
    // watch.
    report.check(waitUntil([&] { return IsWindowEnabled(back) != 0; }), when + ": the window that asked takes input");
}

void closeWindow(Run& run, HWND w, const std::string& when) {
    // Posted, so the driver does not block while the program handles the close. A window that is
    // hidden instead of destroyed counts as closed too.
    PostMessageW(w, WM_CLOSE, 0, 0);
    report.check(waitUntil([&] { return !IsWindow(w) || !IsWindowVisible(w); }), when + ": the window closes");
    report.check(waitUntil([&] { return IsWindowEnabled(run.main()) != 0; }), when + ": the main window takes input");
}

void expectNoPrompt(Run& run, const std::string& when) {
    // Looks once and does not wait. Call it after a step that shows the program has already
    // reacted, such as a verdict, an opened window or a stored change; straight after a click it
    // could look too early.
    report.check(windowOf(run, kPromptClass) == nullptr, when + ": no password is asked for");
}

// `count` is the running inspection number of the scenario, not the number of inspections to make.
// scenarioLock passes 1, 2, 3 and 4, so a trigger counted by mistake during a prompt would show up
// at the next call.
void inspect(Run& run, int count, const std::string& when) {
    pressTrigger(run, VK_SPACE);
    expectVerdict(run, count, L"OK", L"100%", kGreen, when);
    expectNoPrompt(run, when);
}

HWND clickForPrompt(Run& run, int button, const std::wstring& what, const std::string& when) {
    report.check(clickControl(run.main(), button), when + ": clicked");
    parkCursor();
    return expectPrompt(run, what, when);
}

// The station's change history beside quorlin.ini (recording is off).
std::string history(const Run& run) {
    std::string bytes;
    readFile(run.path(wide(changeHistoryFileName(computerName())).c_str()), bytes);
    return bytes;
}

// The history's lines of the lock, in order.
std::vector<ChangeEntry> lockLines(const std::string& text) {
    std::vector<ChangeEntry> lines;
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t end = text.find('\n', at);
        // The line is cut with its newline included, so parseChangeLine gets it as it stands in
        // the file. The heading and the lines of other changes drop out at the test below.
        const std::string line = text.substr(at, end == std::string::npos ? std::string::npos : end + 1 - at);
        ChangeEntry e;
        if (parseChangeLine(line, e) && e.what == "管理者ロック") lines.push_back(e);
        // Needed for a last line without a newline: npos + 1 wraps round to 0, and the loop would
        // start again from the beginning of the text.
        if (end == std::string::npos) break;
        at = end + 1;
    }
    return lines;
}

// The history holds the lock's lines `afters` (its 変更後 column) and no
// more: each the station's and the user's, by the operator, with nothing
// before it and no picture. The history is forwarded by a worker.
void expectLockHistory(const Run& run, const std::vector<std::string>& afters, const std::string& when) {
    std::vector<ChangeEntry> lines;
    // The wait ends at `>=`, not `==`, so a surplus line ends it at once and fails the exact
    // comparison below instead of using up the time limit. The outcome of the wait is ignored for
    // the same reason.
    waitUntil([&] { return (lines = lockLines(history(run))).size() >= afters.size(); }, 6000);
    bool right = lines.size() == afters.size();
    // `right` in the condition also guards the index: when the sizes differ the body never runs,
    // so lines[i] stays in range.
    for (std::size_t i = 0; right && i < afters.size(); ++i) {
        const ChangeEntry& e = lines[i];
        right = e.after == afters[i] && e.before.empty() && !e.byPlc && e.computer == computerName() &&
                e.user == userName() && e.picture.empty();
    }
    const std::string text = history(run);
    // rfind with position 0 matches at the very start of the file, so the UTF-8 byte order mark
    // and the heading row have to be its first bytes.
    report.check(text.rfind("\xEF\xBB\xBF日時,端末,ユーザー,操作元,変更,変更前,変更後,画像\r\n", 0) == 0 && right,
                 when + ": the change history's lock lines are " + (afters.empty() ? "none" : afters.back() + " last"),
                 escaped(text));
}

// Neither file holds a typed password, as UTF-8 or as UTF-16.
void expectNoPasswordIn(const Run& run, const std::string& when) {
    for (const std::wstring& name : {std::wstring(L"quorlin.ini"), wide(changeHistoryFileName(computerName()))}) {
        std::string bytes;
        readFile(run.path(name.c_str()), bytes);
        bool clear = true;
        for (const char* typed : kTyped) {
            const std::wstring w = wide(typed);
            // The raw bytes of the wide string, with an explicit length because every ASCII
            // character brings a zero byte. "Kanri-7" becomes 14 bytes, starting 4B 00 61 00.
            const std::string utf16(reinterpret_cast<const char*>(w.data()), w.size() * sizeof(wchar_t));
            clear = clear && bytes.find(typed) == std::string::npos && bytes.find(utf16) == std::string::npos;
        }
        report.check(clear, when + ": " + utf8(name) + " holds no password in the clear", escaped(bytes));
    }
}

std::string storedHash(const Run& run) {
    const std::string bytes = ini(run);
    const std::size_t at = bytes.find("[Lock]\r\nHash=");
    // 13 is the length of the searched text: 6 for [Lock], 2 for the line break, 5 for Hash=. The
    // key has to follow its section line directly; otherwise the result is empty, the same as with
    // no password set.
    return at == std::string::npos ? std::string() : bytes.substr(at + 13, bytes.find("\r\n", at + 13) - at - 13);
}

void scenarioLock(const Args& a) {
    Run run(a.workdir, a.exe);
    const Settings settings = Settings::with(Model{});
    if (startProgram(run, Camera{}, settings) == nullptr) return;
    expectReady(run, "lock");
    settleAfterReady(run);
    inspect(run, 1, "no password, Space");

    // No password yet: the window opens at once.
    PostMessageW(run.main(), WM_SYSCOMMAND, kLockMenuCommand, 0);
    HWND w = waitWindow(run, kLockWindowClass);
    if (!report.check(w != nullptr, "管理者ロック… opens the window without asking", threadState(run.main()))) return;
    report.check(windowText(GetDlgItem(w, LockStateFieldId)).find(L"パスワードは設定されていません。") == 0 &&
                     IsWindowEnabled(GetDlgItem(w, LockRemoveButtonId)) == 0,
                 "lock window: no password, nothing to remove", quoted(windowText(GetDlgItem(w, LockStateFieldId))));
    setEdit(w, LockNewEditId, kPassword);
    setEdit(w, LockAgainEditId, "Kanri-8");
    report.check(clickControl(w, LockSetButtonId), "lock window, two different entries: パスワードを設定 clicked");
    answerBox(run, IDOK, L"一致しません", "lock window, two different entries");
    report.check(ini(run).find("[Lock]") == std::string::npos, "lock window, two different entries: nothing stored");
    // Both fields are filled again, so the step does not depend on whether the window keeps or
    // clears them after the refusal.
    setEdit(w, LockNewEditId, kPassword);
    setEdit(w, LockAgainEditId, kPassword);
    report.check(clickControl(w, LockSetButtonId), "lock window: パスワードを設定 clicked");
    answerBox(run, IDOK, L"パスワードを設定しました。", "lock window, set");
    const std::string locked = ini(run);
    // Kept until the password is changed, where the new stored value must differ from this one.
    const std::string firstHash = storedHash(run);
    const std::optional<LockHash> hash = parseLockHash(firstHash);
    report.check(hash && hash->iterations == lockIterations, "quorlin.ini holds the salted hash in [Lock]", escaped(locked));
    // "anri" is the run of letters shared by Kanri-7, Kanri-8 and kanri-7, so a fragment or a copy
    // with another first letter is found as well.
    report.check(locked.find(kPassword) == std::string::npos && locked.find("anri") == std::string::npos,
                 "quorlin.ini never holds the password");
    expectLockHistory(run, {"パスワードを設定"}, "set");
    expectNoPasswordIn(run, "set");
    report.check(windowText(GetDlgItem(w, LockSetButtonId)) == L"パスワードを変更" &&
                     IsWindowEnabled(GetDlgItem(w, LockRemoveButtonId)) != 0,
                 "lock window: the password can now be changed or removed");
    closeWindow(run, w, "lock window");

    // Inspecting never asks.
    inspect(run, 2, "locked, Space");

    // モデル: a wrong password is refused with a wait, the right one opens it.
    HWND prompt = clickForPrompt(run, ModelButton, L"モデル", "locked, モデル");
    if (prompt == nullptr) return;
    // Differs from the real password in the case of its first letter alone, so this also shows
    // that case matters. The result is not checked: false is expected, and the error box answered
    // next confirms the refusal.
    enterPassword(run, prompt, "kanri-7", "モデル, a wrong password");
    answerBox(run, IDOK, L"パスワードが違います。", "モデル, a wrong password");
    report.check(windowOf(run, L"QuorlinModelWindow") == nullptr && IsWindow(prompt),
                 "モデル, a wrong password: the model window stays closed, the prompt stays");
    report.check(IsWindowEnabled(GetDlgItem(prompt, LockOkButtonId)) == 0 &&
                     windowText(GetDlgItem(prompt, LockWaitFieldId)).find(L"秒で入力できます") != std::wstring::npos,
                 "モデル, a wrong password: OK waits", quoted(windowText(GetDlgItem(prompt, LockWaitFieldId))));
    // The wait holds up only the prompt: frames keep coming meanwhile.
    const long framesBefore = run.frames();
    report.check(waitUntil([&] { return run.frames() >= framesBefore + 3; }),
                 "モデル, a wrong password: frames are delivered while the prompt waits",
                 num(run.frames() - framesBefore) + " frames");
    // No sleep is needed after the refusal, because enterPassword first waits for OK to be enabled
    // again.
    report.check(enterPassword(run, prompt, kPassword, "モデル, the right password"),
                 "モデル, the right password: the prompt closes");
    HWND model = waitWindow(run, L"QuorlinModelWindow");
    report.check(model != nullptr, "モデル, the right password: the model window opens");
    if (model != nullptr) closeWindow(run, model, "モデル");
    expectReady(run, "after the model window");
    settleAfterReady(run);

    // I/O and 検査記録 ask too; cancelling leaves them closed.
    prompt = clickForPrompt(run, IoButton, L"I/O", "locked, I/O");
    if (prompt == nullptr) return;
    cancelPrompt(prompt, run.main(), "locked, I/O");
    report.check(windowOf(run, L"QuorlinIoSettingsWindow") == nullptr, "locked, I/O cancelled: no I/O window");
    PostMessageW(run.main(), WM_SYSCOMMAND, kRecordMenuCommand, 0);
    prompt = expectPrompt(run, L"検査記録", "locked, 検査記録…");
    if (prompt == nullptr) return;
    cancelPrompt(prompt, run.main(), "locked, 検査記録…");
    report.check(windowOf(run, L"QuorlinRecordWindow") == nullptr, "locked, 検査記録 cancelled: no record window");
    inspect(run, 3, "locked, Space after the prompts");

    // The 品種 window opens to look; a change asks once while it is open.
    PostMessageW(run.main(), WM_SYSCOMMAND, kTypesMenuCommand, 0);
    HWND types = waitWindow(run, L"QuorlinTypesWindow");
    if (!report.check(types != nullptr, "locked, 品種…: the window opens without asking")) return;
    expectNoPrompt(run, "locked, 品種…");
    // Taken before the click, so that the refused change can be compared with the whole file and
    // not just with one key.
    const std::string beforeTypes = ini(run);
    report.check(clickControl(types, TypeSelectCheckId), "品種, the PLC check box clicked");
    prompt = expectPrompt(run, L"品種の変更", "品種, the PLC check box");
    if (prompt == nullptr) return;
    cancelPrompt(prompt, types, "品種, the PLC check box");
    report.check(IsWindowEnabled(run.main()) == 0, "品種, the PLC check box: the main window still waits for 品種");
    // The click may already have ticked the box before the prompt came up, so the driver waits for
    // the tick to be gone before it compares the file.
    report.check(waitUntil([&] { return IsDlgButtonChecked(types, TypeSelectCheckId) == BST_UNCHECKED; }) &&
                     ini(run) == beforeTypes,
                 "品種, refused: the check box and quorlin.ini are as they were");
    setEdit(types, TypeNumberEditId, "1");
    setEdit(types, TypeNameEditId, "赤キャップ");
    report.check(clickControl(types, TypeNewButtonId), "品種: 現在のモデルで新規登録 clicked");
    prompt = expectPrompt(run, L"品種の変更", "品種, new");
    if (prompt == nullptr) return;
    report.check(enterPassword(run, prompt, kPassword, "品種, new"), "品種, new: the prompt closes");
    report.check(waitUntil([&] { return ini(run).find("Type1=") != std::string::npos; }), "品種, new: type 1 stored",
                 escaped(ini(run)));
    setEdit(types, TypeNameEditId, "赤キャップ（改）");
    report.check(clickControl(types, TypeRenameButtonId), "品種: 名前を変更 clicked");
    // The search uses the full new name. The old name 赤キャップ is its beginning and is already
    // stored, so looking for that would succeed before the rename. Waiting for the stored name
    // also gives a prompt time to appear before expectNoPrompt looks.
    report.check(waitUntil([&] { return ini(run).find("赤キャップ（改）") != std::string::npos; }),
                 "品種: the rename needs no second entry while the window is open", escaped(ini(run)));
    expectNoPrompt(run, "品種, rename");
    report.check(clickControl(types, TypeCloseButtonId), "品種: 閉じる clicked");
    report.check(waitUntil([&] { return IsWindowEnabled(run.main()) != 0; }), "品種: the main window takes input");

    // Changing the password needs the current one first; then the old one
    // no longer opens anything.
    PostMessageW(run.main(), WM_SYSCOMMAND, kLockMenuCommand, 0);
    prompt = expectPrompt(run, L"管理者ロック", "管理者ロック…, to change");
    if (prompt == nullptr) return;
    report.check(enterPassword(run, prompt, kPassword, "管理者ロック…, to change"),
                 "管理者ロック…, to change: the prompt closes");
    w = waitWindow(run, kLockWindowClass);
    if (!report.check(w != nullptr, "管理者ロック…, to change: the window opens")) return;
    setEdit(w, LockNewEditId, kNewPassword);
    setEdit(w, LockAgainEditId, kNewPassword);
    report.check(clickControl(w, LockSetButtonId), "lock window: パスワードを変更 clicked");
    answerBox(run, IDOK, L"パスワードを変更しました。", "lock window, changed");
    const std::optional<LockHash> changed = parseLockHash(storedHash(run));
    // find and rfind giving the same position means that Hash= occurs once: the change replaced
    // the old value and did not add a second one.
    report.check(changed && changed->iterations == lockIterations && storedHash(run) != firstHash &&
                     ini(run).find("Hash=") == ini(run).rfind("Hash="),
                 "changed: quorlin.ini holds one new salted hash", escaped(ini(run)));
    // The list is cumulative. The history is appended to, so each later call repeats the earlier
    // entries and adds one: one after setting, two after changing, three after removing.
    expectLockHistory(run, {"パスワードを設定", "パスワードを変更"}, "changed");
    expectNoPasswordIn(run, "changed");
    closeWindow(run, w, "lock window, changed");

    // Removing the password needs it first; then nothing asks.
    PostMessageW(run.main(), WM_SYSCOMMAND, kLockMenuCommand, 0);
    prompt = expectPrompt(run, L"管理者ロック", "管理者ロック…, locked");
    if (prompt == nullptr) return;
    // The password that opened this window a moment ago must now be refused. The prompt stays open
    // for the new one, which enterPassword types once the wait is over.
    enterPassword(run, prompt, kPassword, "管理者ロック…, the old password");
    answerBox(run, IDOK, L"パスワードが違います。", "管理者ロック…, the old password");
    report.check(windowOf(run, kLockWindowClass) == nullptr && IsWindow(prompt),
                 "管理者ロック…, the old password: the window stays closed, the prompt stays");
    report.check(enterPassword(run, prompt, kNewPassword, "管理者ロック…"), "管理者ロック…: the prompt closes");
    w = waitWindow(run, kLockWindowClass);
    if (!report.check(w != nullptr, "管理者ロック…: the window opens")) return;
    report.check(clickControl(w, LockRemoveButtonId), "lock window: パスワードを解除 clicked");
    // Two boxes follow one another: the question, answered with yes, and then the confirmation.
    // They have to be answered in this order.
    answerBox(run, IDYES, L"パスワードを解除しますか？", "lock window, remove");
    answerBox(run, IDOK, L"パスワードを解除しました。", "lock window, removed");
    // Looks for the key and not for [Lock], so a section line left empty would be accepted.
    report.check(ini(run).find("Hash=") == std::string::npos, "removed: quorlin.ini holds no hash", escaped(ini(run)));
    expectLockHistory(run, {"パスワードを設定", "パスワードを変更", "パスワードを解除"}, "removed");
    closeWindow(run, w, "lock window, removed");
    report.check(clickControl(run.main(), ModelButton), "removed, モデル clicked");
    parkCursor();
    model = waitWindow(run, L"QuorlinModelWindow");
    report.check(model != nullptr, "removed, モデル: the model window opens at once");
    expectNoPrompt(run, "removed, モデル");
    if (model != nullptr) closeWindow(run, model, "removed, モデル");
    expectReady(run, "removed, after the model window");
    settleAfterReady(run);
    inspect(run, 4, "removed, Space");
    closeWithButton(run, run.main(), "lock, 閉じる clicked");
    // Checked again after the exit: closing the program must neither lose a forwarded line nor add
    // one.
    expectLockHistory(run, {"パスワードを設定", "パスワードを変更", "パスワードを解除"}, "after the exit");
    expectNoPasswordIn(run, "after the exit");
}

// A [Lock] value that cannot be read keeps the settings shut.
void scenarioLockDamaged(const Args& a) {
    Run run(a.workdir, a.exe);
    run.writeCamera(Camera{});
    // The damaged section is appended to otherwise valid settings, so the lock is the one thing
    // wrong. An unreadable value must not be treated like a missing one: without [Lock] the
    // settings open freely, as the start of scenarioLock shows, while here they have to stay shut.
    writeFile(run.path(L"quorlin.ini"), Settings::with(Model{}).text() + "[Lock]\r\nHash=pbkdf2-sha256$200000$zz\r\n");
    if (startProgram(run) == nullptr) return;
    expectReady(run, "damaged lock");
    settleAfterReady(run);
    // Inspection must go on working even though the settings cannot be opened.
    inspect(run, 1, "damaged lock, Space");
    report.check(clickControl(run.main(), ModelButton), "damaged lock, モデル clicked");
    parkCursor();
    Box box;
    report.check(waitBox(run.pid(), box) && box.caption == kErrorCaption &&
                     box.text.find(L"管理者ロックの設定が読めない") == 0 && box.text.find(L"[Lock]") != std::wstring::npos,
                 "damaged lock, モデル: an error box names the [Lock] section", quoted(box.caption) + " " + quoted(box.text));
    // waitBox may have found nothing. The check above has then already failed, and there is no box
    // to click.
    if (box.hwnd != nullptr) report.check(clickBoxOk(box), "damaged lock, モデル: OK closes the box");
    // No prompt is expected either, since there is no readable hash to compare an entry with.
    report.check(windowOf(run, L"QuorlinModelWindow") == nullptr && windowOf(run, kPromptClass) == nullptr,
                 "damaged lock, モデル: neither the model window nor a prompt");
    closeWithButton(run, run.main(), "damaged lock, 閉じる clicked");
}

}  // namespace

// Stands outside the unnamed namespace so that other source files can call it, while the scenario
// functions stay private to this one and are handed out as pointers.
void addLockScenarios(std::vector<Scenario>& scenarios) {
    scenarios.push_back({"lock", scenarioLock});
    scenarios.push_back({"lock-damaged", scenarioLockDamaged});
}

}  // namespace e2e
