#include "lock/admin_lock_win32.h"

#include <windows.h>

#include <thread>
#include <utility>

#include "app/controls_win32.h"
#include "app/event_layer_win32.h"
#include "app/main_window_port_win32.h"
#include "app/settings.h"
#include "app/text_win32.h"
#include "lock/admin_lock.h"
#include "lock/lock_controls.h"
#include "lock/lock_deriver_win32.h"

namespace {

// Not owned: the port given to attachLockToMainWindow has to outlive every use of the lock.
MainWindowPort* mainPort = nullptr;
std::function<void(const std::string&)> lockChanged;
// Wrong entries count for the whole run: closing the prompt does not
// shorten the wait.
LockAttempts attempts;
// Set only while runPrompt has its window up. showWait reads it because the timer callback brings
// no state of its own, and null tells it there is nothing to update.
HWND promptWindow = nullptr;

const wchar_t* const promptClass = L"QuorlinLockPrompt";
const wchar_t* const lockWindowClass = L"QuorlinLockWindow";
const UINT_PTR waitTimerId = 1;
// The field's former window procedure is kept under this property, since GWLP_USERDATA already
// holds the id of the button to click.
const wchar_t* const editProcProperty = L"QuorlinEnterTarget";

// Laid out for the 320 x 150 client area that runPrompt asks for: the edit field ends at 86 + 224
// = 310 and the buttons at 112 + 28 = 140, which leaves a margin of 10. Change the sizes together.
const ControlSpec promptSpecs[] = {
    {LockPromptTextId, L"STATIC", SS_LEFT | SS_NOPREFIX, 0, 10, 10, 300, 36, L""},
    {LockPasswordLabelId, L"STATIC", SS_RIGHT, 0, 10, 59, 70, 18, L"パスワード"},
    {LockPasswordEditId, L"EDIT", ES_PASSWORD | ES_AUTOHSCROLL | WS_TABSTOP, WS_EX_CLIENTEDGE, 86, 56, 224, 22, L""},
    {LockWaitFieldId, L"STATIC", SS_LEFT | SS_NOPREFIX, 0, 10, 86, 300, 18, L""},
    {LockOkButtonId, L"BUTTON", BS_DEFPUSHBUTTON | WS_TABSTOP, 0, 150, 112, 75, 28, L"OK"},
    {LockCancelButtonId, L"BUTTON", BS_PUSHBUTTON | WS_TABSTOP, 0, 235, 112, 75, 28, L"キャンセル"},
};

// Laid out for the 360 x 178 client area in runLockWindow: the rightmost controls end at 350 and
// the buttons at 168.
const ControlSpec lockWindowSpecs[] = {
    {LockStateFieldId, L"STATIC", SS_LEFT | SS_NOPREFIX, 0, 10, 10, 340, 48, L""},
    {LockNewLabelId, L"STATIC", SS_RIGHT, 0, 10, 71, 110, 18, L"新しいパスワード"},
    {LockNewEditId, L"EDIT", ES_PASSWORD | ES_AUTOHSCROLL | WS_TABSTOP, WS_EX_CLIENTEDGE, 126, 68, 224, 22, L""},
    {LockAgainLabelId, L"STATIC", SS_RIGHT, 0, 10, 101, 110, 18, L"もう一度入力"},
    {LockAgainEditId, L"EDIT", ES_PASSWORD | ES_AUTOHSCROLL | WS_TABSTOP, WS_EX_CLIENTEDGE, 126, 98, 224, 22, L""},
    {LockSetButtonId, L"BUTTON", BS_PUSHBUTTON | WS_TABSTOP, 0, 10, 140, 120, 28, L"パスワードを設定"},
    {LockRemoveButtonId, L"BUTTON", BS_PUSHBUTTON | WS_TABSTOP, 0, 136, 140, 120, 28, L"パスワードを解除"},
    {LockCloseButtonId, L"BUTTON", BS_PUSHBUTTON | WS_TABSTOP, 0, 280, 140, 70, 28, L"閉じる"},
};

// Nothing is cached here, so a password just set or removed counts from the next call on.
LockSetting storedLock() { return lockSettingFrom(readSectionValue(lockSection, lockKey)); }

void showDamaged() {
    mainPort->showErrorBox(wideFromUtf8(
        "管理者ロックの設定が読めないため、設定を開けません。\n"
        "プログラムを閉じてから設定ファイルの [Lock] の項を削除し、パスワードを設定し直してください。\n"
        "設定ファイル：" +
        settingsPath()));
}

void showNoCryptography() {
    mainPort->showErrorBox(L"パスワードを確かめられませんでした。Windows の暗号化機能（bcrypt.dll）を使えません。");
}

void tell(HWND window, const std::string& text, UINT icon) {
    MessageBoxW(window, wideFromUtf8(text).c_str(), LockWindowTitle, MB_OK | icon | MB_TASKMODAL);
}

// Enter in a password field clicks the window's button for it.
LRESULT CALLBACK enterFieldProc(HWND field, UINT message, WPARAM wParam, LPARAM lParam) {
    // Fetched before anything else, because WM_NCDESTROY removes the property below and the former
    // procedure must still get that message.
    const auto original = reinterpret_cast<WNDPROC>(GetPropW(field, editProcProperty));
    if (message == WM_KEYDOWN && wParam == VK_RETURN) {
        const HWND button = GetDlgItem(GetParent(field), int(GetWindowLongPtrW(field, GWLP_USERDATA)));
        // OK is disabled while a wait runs, so Enter does nothing then; the key is swallowed
        // either way.
        if (button != nullptr && IsWindowEnabled(button)) SendMessageW(button, BM_CLICK, 0, 0);
        return 0;
    }
    // No beep for the Enter character itself.
    if (message == WM_CHAR && wParam == L'\r') return 0;
    // The last message a window gets: the property has to be removed before the window is gone,
    // and the field gets its own procedure back.
    if (message == WM_NCDESTROY) {
        RemovePropW(field, editProcProperty);
        SetWindowLongPtrW(field, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(original));
    }
    return CallWindowProcW(original, field, message, wParam, lParam);
}

void enterClicks(HWND window, int fieldId, int buttonId) {
    const HWND field = GetDlgItem(window, fieldId);
    if (field == nullptr) return;
    SetWindowLongPtrW(field, GWLP_USERDATA, buttonId);
    // The call returns the procedure it replaces, which enterFieldProc needs for every message it
    // passes on.
    const LONG_PTR original = SetWindowLongPtrW(field, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(enterFieldProc));
    SetPropW(field, editProcProperty, reinterpret_cast<HANDLE>(original));
}

// The slow hash runs on a thread of its own while this thread keeps
// dispatching messages, so frames are inspected and timers run meanwhile
// (one check takes 0.3 s under Wine, nearly 2 s with the cores busy). `window` takes no input until
// the work is done, so nothing is clicked twice.
template <typename Result, typename Work>
Result awayFromInspection(HWND window, Work work) {
    const HANDLE done = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    // Without the event there is nothing to wait on, so the work runs right here and messages stop
    // until it is done.
    if (done == nullptr) return work();
    EnableWindow(window, FALSE);
    const HCURSOR before = SetCursor(LoadCursorW(nullptr, IDC_WAIT));
    // Written by the worker and read only after the join, so it needs no lock. The type must be
    // default constructible.
    Result result{};
    std::thread worker([&] {
        result = work();
        SetEvent(done);
    });
    // Wakes for the finished event, for input or after 50 ms. MWMO_INPUTAVAILABLE makes input
    // count that was already seen but not removed; without it such a message could sit until the
    // timeout.
    while (MsgWaitForMultipleObjectsEx(1, &done, 50, QS_ALLINPUT, MWMO_INPUTAVAILABLE) != WAIT_OBJECT_0)
        pumpMessages();
    // The worker uses this function's locals by reference and may still be leaving SetEvent, so it
    // must end before the handle is closed and the result returned.
    worker.join();
    CloseHandle(done);
    SetCursor(before);
    EnableWindow(window, TRUE);
    return result;
}

void closeLockWindow(HWND window) {
    // Unregistered while the handle is still valid; this undoes the registration in
    // createLockWindow.
    unregisterProgramWindow(window);
    DestroyWindow(window);
}

// --- The prompt ------------------------------------------------------------

// OK is taken again once the wait after a wrong entry has passed; the
// inspection runs on meanwhile, as nothing here sleeps.
void showWait() {
    if (promptWindow == nullptr) return;
    const std::uint32_t left = lockWaitLeftMs(attempts, GetTickCount64());
    const HWND ok = GetDlgItem(promptWindow, LockOkButtonId);
    // Touched only when the state really changes, as this runs on every timer tick.
    if ((IsWindowEnabled(ok) != 0) != (left == 0)) EnableWindow(ok, left == 0 ? TRUE : FALSE);
    // Rounded up to whole seconds: 2500 ms gives 3499 / 1000 = 3 and 1 ms still gives 1, so the
    // text never says 0 while OK is refused.
    const std::string text =
        left == 0 ? std::string() : "あと " + std::to_string((left + 999) / 1000) + " 秒で入力できます。";
    // An unchanged text is not set again, which spares a repaint at each tick.
    if (controlTextUtf8(promptWindow, LockWaitFieldId) != text)
        setWindowTextUtf8(GetDlgItem(promptWindow, LockWaitFieldId), text);
}

// Called from message dispatch, so the countdown also goes on inside the loop of a message box.
void CALLBACK onWaitTimer(HWND, UINT, UINT_PTR, DWORD) { showWait(); }

void clearField(HWND window, int id) { SetDlgItemTextW(window, id, L""); }

// The password's bytes are overwritten once checked.
void forget(std::string& password) {
    for (char& c : password) c = '\0';
    password.clear();
}

bool runPrompt(const LockHash& stored, const std::string& what, HWND over) {
    const HWND window = createSettingsWindow(over, promptClass, LockWindowTitle, promptSpecs, 320, 150);
    if (window == nullptr) return false;
    setWindowTextUtf8(GetDlgItem(window, LockPromptTextId),
                      "「" + what + "」は管理者ロックされています。\n管理者のパスワードを入力してください。");
    SendDlgItemMessageW(window, LockPasswordEditId, EM_SETLIMITTEXT, 128, 0);
    enterClicks(window, LockPasswordEditId, LockOkButtonId);
    promptWindow = window;
    showWait();
    ShowWindow(window, SW_SHOW);
    SetTimer(window, waitTimerId, 200, onWaitTimer);
    SetFocus(GetDlgItem(window, LockPasswordEditId));
    bool unlocked = false;
    for (;;) {
        const int id = waitWindowCommand(window);
        if (id == WindowCloseRequest || id == LockCancelButtonId) break;
        if (id != LockOkButtonId || lockWaitLeftMs(attempts, GetTickCount64()) > 0) continue;
        std::string password = controlTextUtf8(window, LockPasswordEditId);
        clearField(window, LockPasswordEditId);
        const PasswordCheck check = awayFromInspection<PasswordCheck>(
            window, [&] { return checkPassword(platformLockDeriver(), stored, password); });
        forget(password);
        if (check == PasswordCheck::Right) {
            noteRightPassword(attempts);
            unlocked = true;
            break;
        }
        if (check == PasswordCheck::Failed) {
            showNoCryptography();
            break;
        }
        noteWrongPassword(attempts, GetTickCount64());
        showWait();
        tell(window, "パスワードが違います。\n少し待ってから、もう一度入力してください。", MB_ICONEXCLAMATION);
        showWait();
        SetFocus(GetDlgItem(window, LockPasswordEditId));
    }
    KillTimer(window, waitTimerId);
    promptWindow = nullptr;
    closeLockWindow(window);
    return unlocked;
}

// --- The "管理者ロック" window -----------------------------------------------

void showLockState(HWND window) {
    // Damaged counts as set too; only Open disables the remove button.
    const bool set = storedLock().state != LockState::Open;
    setWindowTextUtf8(GetDlgItem(window, LockStateFieldId),
                      set ? "パスワードが設定されています。モデル、I/O、品種の変更、検査記録の設定は、"
                            "パスワードを入力してから開けます。"
                          : "パスワードは設定されていません。設定すると、モデル、I/O、品種の変更、"
                            "検査記録の設定を開く前にパスワードを尋ねます。");
    SetDlgItemTextW(window, LockSetButtonId, set ? L"パスワードを変更" : L"パスワードを設定");
    EnableWindow(GetDlgItem(window, LockRemoveButtonId), set ? TRUE : FALSE);
}

void showStoreFault(const SettingsFileStatus& status) {
    std::string text = "管理者ロックの設定を保存できませんでした。\n設定ファイル：";
    text += settingsPath().empty() ? std::string("（なし）") : settingsPath();
    text += "\n理由：" + settingsFaultReason(status);
    mainPort->showErrorBox(wideFromUtf8(text));
}

void announce(const std::string& what) {
    if (lockChanged) lockChanged(what);
}

// Checks the two entries, hashes the password and writes the hash. The window, the hook and the
// operator hear of success only after the file was written.
void storeNewPassword(HWND window) {
    std::string password = controlTextUtf8(window, LockNewEditId);
    std::string again = controlTextUtf8(window, LockAgainEditId);
    const std::string problem = newPasswordProblem(password, again);
    forget(again);
    clearField(window, LockAgainEditId);
    // The first field keeps its text here; only the repeated entry has been cleared.
    if (!problem.empty()) {
        forget(password);
        tell(window, problem, MB_ICONEXCLAMATION);
        SetFocus(GetDlgItem(window, LockNewEditId));
        return;
    }
    clearField(window, LockNewEditId);
    // Read before the write, since afterwards the state could no longer tell a first password from
    // a changed one.
    const bool changing = storedLock().state != LockState::Open;
    const std::optional<std::string> hash = awayFromInspection<std::optional<std::string>>(
        window, [&] { return makeLockHash(platformLockDeriver(), password); });
    forget(password);
    if (!hash) {
        mainPort->showErrorBox(L"パスワードを保存できませんでした。Windows の暗号化機能（bcrypt.dll）を使えません。");
        return;
    }
    const SettingsFileStatus status = writeSectionSettings(lockSection, {{lockKey, *hash}});
    if (!status.ok()) {
        showStoreFault(status);
        return;
    }
    showLockState(window);
    // Comes before the message box, which would hold the hook back until it is closed.
    announce(changing ? "パスワードを変更" : "パスワードを設定");
    tell(window, changing ? "パスワードを変更しました。" : "パスワードを設定しました。", MB_ICONINFORMATION);
}

void removePassword(HWND window) {
    // No is the default button, so a stray Enter does not remove the password.
    if (MessageBoxW(window, L"パスワードを解除しますか？\n解除すると、パスワードなしでどの設定も開けるようになります。",
                    LockWindowTitle, MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2 | MB_TASKMODAL) != IDYES)
        return;
    const SettingsFileStatus status = editSettings([](const std::string& bytes) {
        // Every line of the key goes, so no older one takes its place.
        std::string result = bytes;
        while (iniFindValueIn(result, lockSection, lockKey)) {
            std::string next = iniWithoutKeyIn(result, lockSection, lockKey);
            // The key is still found but the pass changed nothing: without this exit the loop
            // would never end.
            if (next == result) break;
            result = std::move(next);
        }
        return result;
    });
    if (!status.ok()) {
        showStoreFault(status);
        return;
    }
    showLockState(window);
    announce("パスワードを解除");
    tell(window, "パスワードを解除しました。", MB_ICONINFORMATION);
}

}  // namespace

void attachLockToMainWindow(MainWindowPort& port) { mainPort = &port; }

// Replaces any earlier hook; an empty function turns the notices off, as announce tests for it.
void setLockChangedHook(std::function<void(const std::string&)> hook) { lockChanged = std::move(hook); }

bool unlockFor(const char* what) {
    const LockSetting setting = storedLock();
    if (setting.state == LockState::Open) return true;
    if (setting.state == LockState::Damaged) {
        showDamaged();
        return false;
    }
    // Modal over whichever of our windows asked: it and the main window
    // wait, and each is left enabled or not as it was.
    const HWND main = mainPort->window();
    // Null when no window of this thread is active; the main window then takes its place.
    const HWND active = GetActiveWindow();
    const HWND over = active != nullptr ? active : main;
    const bool mainWasEnabled = main != nullptr && IsWindowEnabled(main);
    // When the main window is itself the active one this stays false, and the pair of lines for
    // main handles it alone.
    const bool overWasEnabled = over != nullptr && over != main && IsWindowEnabled(over);
    if (mainWasEnabled) EnableWindow(main, FALSE);
    if (overWasEnabled) EnableWindow(over, FALSE);
    const bool unlocked = runPrompt(setting.hash, what, over);
    if (overWasEnabled) EnableWindow(over, TRUE);
    if (mainWasEnabled) EnableWindow(main, TRUE);
    // The prompt was destroyed while both windows were still disabled and could not take the
    // activation, so it is given back here.
    if (over != nullptr) SetActiveWindow(over);
    return unlocked;
}

void runLockWindow() {
    if (storedLock().state == LockState::Damaged) {
        showDamaged();
        return;
    }
    // Changing or removing a password needs the one set now.
    if (!unlockFor("管理者ロック")) return;
    const HWND main = mainPort->window();
    EnableWindow(main, FALSE);
    const HWND window = createSettingsWindow(main, lockWindowClass, LockWindowTitle, lockWindowSpecs, 360, 178);
    if (window == nullptr) {
        EnableWindow(main, TRUE);
        return;
    }
    SendDlgItemMessageW(window, LockNewEditId, EM_SETLIMITTEXT, 128, 0);
    SendDlgItemMessageW(window, LockAgainEditId, EM_SETLIMITTEXT, 128, 0);
    enterClicks(window, LockAgainEditId, LockSetButtonId);
    showLockState(window);
    ShowWindow(window, SW_SHOW);
    SetFocus(GetDlgItem(window, LockNewEditId));
    for (bool open = true; open;) {
        switch (waitWindowCommand(window)) {
        case LockSetButtonId: storeNewPassword(window); break;
        case LockRemoveButtonId: removePassword(window); break;
        case WindowCloseRequest:
        case LockCloseButtonId: open = false; break;
        default: break;
        }
    }
    EnableWindow(main, TRUE);
    closeLockWindow(window);
    SetActiveWindow(main);
}
