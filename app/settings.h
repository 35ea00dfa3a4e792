// The settings file: quorlin.ini in the start-up directory, section VideoCap.
// readSetting and writeSetting are the only access to it. Nothing is cached:
// every read goes to the file and every write has reached the file (replaced
// atomically) before the call returns.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/settings_fs.h"

// Fixes the file path from the current directory. Called once at start-up,
// before any read or write. When the directory cannot be determined the file
// is unavailable: reads give their defaults and writes are dropped. Also
// clears away temporaries that a killed earlier run left beside the file.
void initSettings();

// Uses this path instead (tools and tests). An empty path makes the file unavailable.
void setSettingsPath(const std::string& path);
const std::string& settingsPath();

using SettingsEntries = std::vector<std::pair<std::string, std::string>>;

std::int32_t readSetting(const std::string& key, std::int32_t defaultValue);

// Silent: a failed write leaves the file as it was and is not reported.
void writeSetting(const std::string& key, const std::string& value);

// The same writes as writeSetting for each entry in order, in one atomic
// replace: a crash leaves all of them or none, and a burst of hundreds of
// keys costs one flush instead of hundreds. Entries that cannot be stored are
// skipped, as writeSetting drops them. While another program holds the file
// the write is tried again for up to settingsRetryMs; where the folder takes
// no new file but the file is writable, it is rewritten in place. The result
// says whether the file took the entries, and why not.
SettingsFileStatus writeSettings(const SettingsEntries& entries);

// Why a write failed, as one Japanese sentence for the operator.
std::string settingsFaultReason(const SettingsFileStatus& status);

// Sections of features beyond the capture settings keep their own keys.
// The same rules as above; writeSectionSettings retries and reports like
// writeSettings. A section name holding ']' or a line break is refused.
SettingsFileStatus writeSectionSettings(const std::string& section, const SettingsEntries& entries);
// The unquoted value text, or nothing when the file, section or key is missing.
std::optional<std::string> readSectionValue(const std::string& section, const std::string& key);

// A change that must reach the file whole: edit gets the file's bytes (empty
// when there is no file) and gives them back changed. Read, edited and
// replaced atomically with the retries of writeSettings, so keys of several
// sections change together or not at all.
using SettingsEdit = std::function<std::string(const std::string&)>;
SettingsFileStatus editSettings(const SettingsEdit& edit);

// The whole file as it is now; false (and nothing) when it is missing or unreadable.
bool readSettingsFile(std::string& bytes);

// Decimal text of a signed 32-bit integer: "-" for negatives, no leading zeros.
std::string decimalText(std::int32_t value);

// --- Portable pieces, exposed for tests ---------------------------------

// How long a write keeps trying while the file is held by another program.
constexpr std::uint32_t settingsRetryMs = 2000;

// The pause after the given failed attempt (counted from 0): doubling from
// 10 ms, at most 250 ms, so a short hold costs little and a long one few tries.
std::uint32_t settingsRetryPause(int attempt);

// writeSettings on the given file system and path.
SettingsFileStatus writeSettingsWith(SettingsFileSystem& files, const std::string& path,
                                     const SettingsEntries& entries);

// directory + separator (unless it already ends in one) + "quorlin.ini";
// empty when the directory is empty.
std::string settingsPathForDirectory(const std::string& directory, char separator);

// The raw value text of key in section VideoCap of the given file bytes
// (blanks around it removed), or nothing when the section or key is missing.
std::optional<std::string> iniFindValue(const std::string& fileBytes, const std::string& key);

// The file bytes with key in section VideoCap set to value, every other line
// left byte for byte.
std::string iniWithValue(const std::string& fileBytes, const std::string& key, const std::string& value);

// The same for a named section.
std::optional<std::string> iniFindValueIn(const std::string& fileBytes, const std::string& section,
                                          const std::string& key);
std::string iniWithValueIn(const std::string& fileBytes, const std::string& section, const std::string& key,
                           const std::string& value);
// Every entry as iniWithValueIn would set it, one after another, in a
// single pass over the bytes: a model's hundreds of keys cost one copy of
// the file, however long the rest of it is.
std::string iniWithValues(const std::string& fileBytes, const SettingsEntries& entries);
std::string iniWithValuesIn(const std::string& fileBytes, const std::string& section, const SettingsEntries& entries);
SettingsFileStatus writeSectionSettingsWith(SettingsFileSystem& files, const std::string& path,
                                            const std::string& section, const SettingsEntries& entries);
SettingsFileStatus editSettingsWith(SettingsFileSystem& files, const std::string& path, const SettingsEdit& edit);

// Every key line of the first section of the name, in file order, with the
// raw value text (duplicates included).
SettingsEntries iniSectionEntries(const std::string& fileBytes, const std::string& section);
// The file bytes without the first line of key in the section; every other
// line left byte for byte.
std::string iniWithoutKeyIn(const std::string& fileBytes, const std::string& section, const std::string& key);

// Integer reading rules: blanks ignored, optional sign, digits up to the first
// other character; no digit reads 0; an empty value gives the default. Values
// beyond 32 bits saturate at the nearest 32-bit limit.
std::int32_t settingValueToInt(const std::string& value, std::int32_t defaultValue);

// The value as the private-profile reader hands it out: a value enclosed in
// a matching pair of single or double quotes loses them.
std::string iniUnquote(const std::string& value);

// Whether key=value can be stored so that it reads back as written: a key that
// is not empty, has no blank at either end, does not start with '[' and holds
// no '=', and neither of them holding CR, LF or NUL. iniWithValue leaves the
// bytes unchanged, and writeSetting drops the write, otherwise.
bool iniCanStore(const std::string& key, const std::string& value);
