// Control ids and the title of the product types window (also used by the
// end-to-end driver to find them).
#pragma once

enum TypeControlId : int {
    TypeListId = 80,
    TypeNumberLabelId,
    TypeNumberEditId,
    TypeNameLabelId,
    TypeNameEditId,
    TypeSwitchButtonId,
    TypeNewButtonId,
    TypeRenameButtonId,
    TypeDeleteButtonId,
    TypeStatusFieldId,
    TypeCloseButtonId,
    TypeSelectCheckId,
};

#define TypeWindowTitle L"品種"
