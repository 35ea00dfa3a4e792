// The recording settings in the settings file's own [Record] section, and
// the texts the operator sees about recording.
#pragma once

#include <cstdint>
#include <string>

#include "app/settings_fs.h"
#include "record/recorder.h"

constexpr const char* kRecordSection = "Record";
constexpr std::int32_t kMaxKeepDays = 3650;

// The folder used when none is set: "records" beside the settings file.
// Empty when the settings file has no path.
std::string defaultRecordFolder(const std::string& settingsFile);

// Where records wait before they reach the records folder: "record-spool"
// beside the settings file, on the station's own disk. Not a setting: the
// program's working folder is the station's own. Empty when the settings
// file has no path.
constexpr const char* kRecordSpoolName = "record-spool";
std::string recordSpoolFolder(const std::string& settingsFile);

// [Record] Enabled, Folder, Pictures, KeepDays; a missing or unusable value
// takes its default (off, the default folder, NG only, 30 days).
RecordSettings loadRecordSettings();
// Stores all four keys in one write; the default folder is stored as empty,
// so it follows the settings file.
SettingsFileStatus storeRecordSettings(const RecordSettings& settings);

// What the dialog's fields hold, checked. False with a message for the
// operator when a field cannot be taken.
struct RecordDialogFields {
    bool enabled = false;
    std::string folder;     // as typed
    int picturesIndex = 1;  // 0 none, 1 NG only, 2 all
    std::string keepDays;   // as typed
};
bool recordSettingsFromFields(const RecordDialogFields& fields, const std::string& settingsFile,
                              RecordSettings& settings, std::string& problem);

// The state line of the dialog: what recording is doing now.
std::string recordStatusText(const RecordSettings& settings, const RecorderStatus& status);
// Appended to the main window's title while recording fails; empty otherwise.
std::string recordTitleMark(const RecordSettings& settings, const RecorderStatus& status);
