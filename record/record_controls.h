// Control ids and the title of the recording settings window (also used by
// the end-to-end driver to find them).
#pragma once

enum RecordControlId : int {
    RecordEnableCheckId = 60,
    RecordFolderLabelId,
    RecordFolderEditId,
    RecordBrowseButtonId,
    RecordPicturesLabelId,
    RecordPicturesListId,
    RecordKeepLabelId,
    RecordKeepEditId,
    RecordKeepUnitLabelId,
    RecordStatusLabelId,
    RecordStatusFieldId,
    RecordOkButtonId,
    RecordCancelButtonId,
};

#define RecordWindowTitle L"検査記録"
