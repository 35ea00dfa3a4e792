#include "model/model_store.h"

#include <string>
#include <utility>
#include <vector>

#include "app/settings.h"

std::int32_t buzzerModeFromChoice(bool noneChecked, bool okChecked) {
    if (noneChecked) return 1;
    if (okChecked) return 2;
    return 3;
}

bool storeModelKeys(const FrameBuffer& frame, const InspectionRegion& region, std::int32_t tolerance,
                    std::int32_t buzzerMode, std::mt19937& random, SettingsFileStatus* written) {
    if (frame.pixels == nullptr || !regionInsideFrame(region, frame.width, frame.height)) return false;
    const std::int32_t m = regionMeanHueRounded(frame, region);
    std::uniform_int_distribution<std::int32_t> filler(0, 10);
    std::vector<std::pair<std::string, std::string>> entries;
    entries.reserve(263);
    for (int i = 1; i <= 255; ++i) {
        const std::int32_t value = i == 129 ? m : m + filler(random);
        entries.emplace_back("AData" + std::to_string(i), decimalText(value));
    }
    entries.emplace_back("ACapWidth", decimalText(frame.width));
    entries.emplace_back("ACapHeight", decimalText(frame.height));
    entries.emplace_back("ALeft", decimalText(region.left));
    entries.emplace_back("ATop", decimalText(region.top));
    entries.emplace_back("AWidth", decimalText(region.width));
    entries.emplace_back("AHeight", decimalText(region.height));
    entries.emplace_back("AJudge", decimalText(tolerance));
    entries.emplace_back("ABuzzer", decimalText(buzzerMode));
    // One replace for the whole model: a power cut never leaves half of it.
    const SettingsFileStatus status = writeSettings(entries);
    if (written != nullptr) *written = status;
    return true;
}

std::string modelNotStoredText(const std::string& settingsFile, const SettingsFileStatus& status) {
    std::string text = "モデルを登録できませんでした。\n設定ファイル：";
    text += settingsFile.empty() ? std::string("（なし）") : settingsFile;
    text += "\n理由：";
    text += settingsFaultReason(status);
    return text;
}
