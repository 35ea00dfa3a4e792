// Control ids of the main window (also their window control ids).
#pragma once

enum MainControlId : int {
    StartButtonId = 0,
    FormatButtonId = 1,
    SourceButtonId = 2,
    CompressionButtonId = 3,
    IoButtonId = 4,
    VideoGroupId = 5,
    CloseButtonId = 9,
    ModelButtonId = 10,
    ResultLabelId = 13,
    CountLabelId = 14,
    PercentLabelId = 15,
    MakerLinkId = 16,
};
