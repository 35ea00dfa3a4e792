// The administrator's lock on Win32: the password prompt that guards the
// settings windows and the "管理者ロック" window from the system menu.
#pragma once

#include <functional>
#include <string>

struct MainWindowPort;

// Once at start-up, before any other call.
void attachLockToMainWindow(MainWindowPort& port);

// May the change named by `what` (shown to the operator, e.g. "モデル")
// happen? True at once when no password is set. Otherwise asks for the
// password over the active window; false when the operator cancelled or
// the password could not be checked. Each call asks again: one entry opens
// one window, and what it allows ends when that window closes.
bool unlockFor(const char* what);

// The modal "管理者ロック" window: set, change or remove the password.
// With one set it asks for it first.
void runLockWindow();

// Told "パスワードを設定", "パスワードを変更" or "パスワードを解除" once the
// settings file holds the change (for a change history).
void setLockChangedHook(std::function<void(const std::string&)> hook);
