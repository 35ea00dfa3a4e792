// Storing the model: the region's rounded mean hue and the model keys, with
// the filler keys around the model hue, in the order the file has always
// been written.
#pragma once

#include <cstdint>
#include <random>
#include <string>

#include "app/settings_fs.h"
#include "capture/model_record.h"
#include "inspect/hue.h"

// 1 when "なし" is checked, else 2 when "OK" is checked, else 3.
std::int32_t buzzerModeFromChoice(bool noneChecked, bool okChecked);

// Writes AData1..AData128 (m + 0..10), AData129 = m, AData130..AData255,
// ACapWidth, ACapHeight, ALeft, ATop, AWidth, AHeight, AJudge, ABuzzer.
// Returns false and writes nothing when the region does not lie inside the
// frame; otherwise true, with `written` (when given) saying whether the
// settings file took the model, and why not.
bool storeModelKeys(const FrameBuffer& frame, const InspectionRegion& region, std::int32_t tolerance,
                    std::int32_t buzzerMode, std::mt19937& random, SettingsFileStatus* written = nullptr);

// The edit of the file that stores the model: its keys (modelKeyEntries) in
// [VideoCap] and, when a product type is active, the type's model too.
std::string withModelStored(const std::string& fileBytes, const SettingsEntries& keys, const ModelRecord& model);

// The box text when "登録" could not store the model: that it was not
// stored, the settings file's full path and the reason, in plain Japanese
// (UTF-8).
std::string modelNotStoredText(const std::string& settingsFile, const SettingsFileStatus& status);
