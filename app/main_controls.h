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

// The system-menu item that opens the recording settings; its command
// reaches the main loop as a control command with RecordMenuId.
enum : unsigned { RecordMenuCommand = 0x0110 };
enum : int { RecordMenuId = 0x0110 };
// The same for the product types window.
enum : unsigned { TypesMenuCommand = 0x0120 };
enum : int { TypesMenuId = 0x0120 };
// The same for the administrator's lock.
enum : unsigned { LockMenuCommand = 0x0130 };
enum : int { LockMenuId = 0x0130 };
// The same for the drift watch's 診断 window.
enum : unsigned { DriftMenuCommand = 0x0140 };
enum : int { DriftMenuId = 0x0140 };
