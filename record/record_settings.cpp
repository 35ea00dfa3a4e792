/*
 * Moves the recording settings between the settings file, the dialog's fields and RecordSettings,
 * and words the recorder's state for the operator. Values from the file are repaired silently with
 * defaults, while values typed in the dialog are refused with a message. An empty folder stands
 * for the default one in both directions, so loading and storing must agree on
 * defaultRecordFolder.
 */
#include "record/record_settings.h"

#include <optional>

#include "app/settings.h"

namespace {

std::int32_t sectionInt(const char* key, std::int32_t defaultValue) {
    const std::optional<std::string> text = readSectionValue(kRecordSection, key);
    if (!text) return defaultValue;
    return settingValueToInt(*text, defaultValue);
}

// One backslash anywhere makes the path a Windows one; otherwise '/' separates. The platform
// compiled for plays no part.
char separatorOf(const std::string& path) {
    return path.find('\\') != std::string::npos ? '\\' : '/';
}

std::string trimmedText(const std::string& s) {
    const std::size_t b = s.find_first_not_of(" \t\r\n");
    if (b == std::string::npos) return std::string();
    const std::size_t e = s.find_last_not_of(" \t\r\n");
    return s.substr(b, e - b + 1);
}

const char* faultText(RecordFault fault) {
    switch (fault) {
    case RecordFault::QueueFull: return "書き込みが追いつかず、記録を保存できません";
    case RecordFault::FileInUse: return "記録ファイルが他のプログラムで使用中です";
    case RecordFault::SpoolFull: return "端末の一時保管がいっぱいです";
    case RecordFault::SpoolFailed: return "端末の一時保管に書き込めません";
    case RecordFault::SpoolInUse: return "別のソルベナが同じ一時保管で記録しているため、記録できません";
    case RecordFault::FolderMissing: return "記録フォルダーが見つかりません";
    case RecordFault::ReadOnly: return "記録フォルダーが読み取り専用です";
    case RecordFault::DiskFull: return "記録先のディスクがいっぱいです";
    case RecordFault::NoPermission: return "記録フォルダーへの書き込みが許可されていません";
    case RecordFault::Other: return "記録を保存できません";
    case RecordFault::None: break;
    }
    return "";
}

}  // namespace

std::string defaultRecordFolder(const std::string& settingsFile) {
    // "C:\q\quorlin.ini" gives "C:\q\records": the separator is kept by the + 1. A bare file name
    // has no separator and gives an empty result.
    const std::size_t slash = settingsFile.find_last_of(separatorOf(settingsFile));
    if (settingsFile.empty() || slash == std::string::npos) return std::string();
    return settingsFile.substr(0, slash + 1) + "records";
}

std::string recordSpoolFolder(const std::string& settingsFile) {
    const std::size_t slash = settingsFile.find_last_of(separatorOf(settingsFile));
    if (settingsFile.empty() || slash == std::string::npos) return std::string();
    return settingsFile.substr(0, slash + 1) + kRecordSpoolName;
}

RecordSettings loadRecordSettings() {
    RecordSettings s;
    // Only the value 1 turns recording on; a missing or other number leaves it off.
    s.enabled = sectionInt("Enabled", 0) == 1;
    const std::optional<std::string> folder = readSectionValue(kRecordSection, "Folder");
    s.folder = folder && !folder->empty() ? *folder : defaultRecordFolder(settingsPath());
    const std::int32_t pictures = sectionInt("Pictures", 1);
    s.pictures = pictures >= 0 && pictures <= 2 ? PictureMode(pictures) : PictureMode::NgOnly;
    const std::int32_t keep = sectionInt("KeepDays", 30);
    // A number out of range becomes 30 and is not moved to the nearest limit: 5000 gives 30, not
    // 3650. 0 is in range and kept.
    s.keepDays = keep >= 0 && keep <= kMaxKeepDays ? keep : 30;
    return s;
}

SettingsFileStatus storeRecordSettings(const RecordSettings& s) {
    // The comparison is on the exact text, so the default folder spelled differently is stored as
    // a folder of its own.
    const std::string folder = s.folder == defaultRecordFolder(settingsPath()) ? std::string() : s.folder;
    return writeSectionSettings(kRecordSection, {{"Enabled", s.enabled ? "1" : "0"},
                                                 {"Folder", folder},
                                                 {"Pictures", decimalText(std::int32_t(s.pictures))},
                                                 {"KeepDays", decimalText(s.keepDays)}});
}

bool recordSettingsFromFields(const RecordDialogFields& fields, const std::string& settingsFile,
                              RecordSettings& settings, std::string& problem) {
    // Filled aside and copied out only at the end, so settings stays untouched when a field is
    // refused.
    RecordSettings s;
    s.enabled = fields.enabled;
    s.folder = trimmedText(fields.folder);
    if (s.folder.empty()) s.folder = defaultRecordFolder(settingsFile);
    // Without a default folder an empty field is accepted only while recording is off.
    if (s.folder.empty() && s.enabled) {
        problem = "記録フォルダーを入力してください。";
        return false;
    }
    // Trimming has already removed line breaks at the ends, so this finds those inside the path.
    if (s.folder.find_first_of("\r\n") != std::string::npos) {
        problem = "記録フォルダーに改行は使えません。";
        return false;
    }
    s.pictures = fields.picturesIndex >= 0 && fields.picturesIndex <= 2 ? PictureMode(fields.picturesIndex)
                                                                          : PictureMode::NgOnly;
    const std::string days = trimmedText(fields.keepDays);
    // Digits only, so a sign is refused, and at most five of them, so the number fits 32 bits
    // before the limit is checked: "00030" is 30, "99999" is refused below.
    bool digits = !days.empty() && days.size() <= 5;
    for (char c : days) digits = digits && c >= '0' && c <= '9';
    const std::int32_t keep = digits ? settingValueToInt(days, -1) : -1;
    if (keep < 0 || keep > kMaxKeepDays) {
        problem = "画像の保存期間は 0 から " + std::to_string(kMaxKeepDays) + " までの日数で入力してください。";
        return false;
    }
    s.keepDays = keep;
    settings = s;
    return true;
}

std::string recordStatusText(const RecordSettings& settings, const RecorderStatus& status) {
    std::string text;
    if (!settings.enabled) {
        text = "記録していません";
    } else if (status.fault == RecordFault::None) {
        text = "記録中（保存済み " + std::to_string(status.written) + " 件）";
    } else {
        text = faultText(status.fault);
    }
    // Records the folder has not taken yet wait on the station's own disk.
    if (status.waiting > 0 && (status.fault != RecordFault::None || !settings.enabled))
        text += "　一時保管 " + std::to_string(status.waiting) + " 件";
    // Lost records are shown whatever the state, also after recording works again or is switched
    // off.
    if (status.dropped > 0) text += "　記録漏れ " + std::to_string(status.dropped) + " 件";
    return text;
}

std::string recordTitleMark(const RecordSettings& settings, const RecorderStatus& status) {
    // With recording off, records an earlier run left may still be on their way.
    if (status.fault == RecordFault::None || (!settings.enabled && status.waiting == 0)) return std::string();
    return "［記録エラー］";
}
