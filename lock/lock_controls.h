// Control ids of the password prompt and the "管理者ロック" window (also
// their window control ids), and their titles.
#pragma once

enum LockControlId : int {
    LockPromptTextId = 100,
    LockPasswordLabelId,
    LockPasswordEditId,
    LockWaitFieldId,
    LockOkButtonId,
    LockCancelButtonId,
    LockStateFieldId,
    LockNewLabelId,
    LockNewEditId,
    LockAgainLabelId,
    LockAgainEditId,
    LockSetButtonId,
    LockRemoveButtonId,
    LockCloseButtonId,
};

constexpr const wchar_t* LockWindowTitle = L"管理者ロック";
