// Model loading: one read per key, straight from the file every time, so an
// edit made by the model window is seen at the next check.
#include "capture/model_record.h"

#include "app/settings.h"

// The keys and defaults are repeated in modelRecordIn, so a change here has to be made there too.
ModelRecord loadModelRecord() {
    ModelRecord m;
    m.region.left = readSetting("ALeft", 10);
    m.region.top = readSetting("ATop", 10);
    m.region.width = readSetting("AWidth", 60);
    m.region.height = readSetting("AHeight", 60);
    // A width or height of 0 makes modelIsStored report no model, so the default for a missing
    // size key is caught by the format check.
    m.storedCaptureWidth = readSetting("ACapWidth", 0);
    m.storedCaptureHeight = readSetting("ACapHeight", 0);
    // Written as AData129; read under this spelling, relying on case-blind keys.
    m.modelHue = readSetting("Adata129", 30);
    m.tolerance = readSetting("AJudge", 10);
    // The band is not stored; it follows from hue and tolerance, so both must be read first. The
    // defaults 30 and 10 give 20 to 40.
    m.band = makeJudgementBand(m.modelHue, m.tolerance);
    m.buzzerMode = readSetting("ABuzzer", 1);
    return m;
}

SettingsEntries modelKeyEntries(const ModelRecord& model, std::mt19937& random) {
    const std::int32_t m = model.modelHue;
    std::uniform_int_distribution<std::int32_t> filler(0, 10);
    SettingsEntries entries;
    // 255 AData entries plus the 8 settings after them.
    entries.reserve(263);
    for (int i = 1; i <= 255; ++i) {
        // Only entry 129 carries the hue that is read back; the others get the hue plus 0 to 10,
        // so hue 113 gives values from 113 to 123. Entry 129 takes no number from the generator.
        const std::int32_t value = i == 129 ? m : m + filler(random);
        entries.emplace_back("AData" + std::to_string(i), decimalText(value));
    }
    entries.emplace_back("ACapWidth", decimalText(model.storedCaptureWidth));
    entries.emplace_back("ACapHeight", decimalText(model.storedCaptureHeight));
    entries.emplace_back("ALeft", decimalText(model.region.left));
    entries.emplace_back("ATop", decimalText(model.region.top));
    entries.emplace_back("AWidth", decimalText(model.region.width));
    entries.emplace_back("AHeight", decimalText(model.region.height));
    entries.emplace_back("AJudge", decimalText(model.tolerance));
    entries.emplace_back("ABuzzer", decimalText(model.buzzerMode));
    return entries;
}

ModelRecord modelRecordIn(const std::string& fileBytes) {
    const auto read = [&](const char* key, std::int32_t defaultValue) {
        const std::optional<std::string> value = iniFindValue(fileBytes, key);
        return value ? settingValueToInt(iniUnquote(*value), defaultValue) : defaultValue;
    };
    ModelRecord m;
    m.region.left = read("ALeft", 10);
    m.region.top = read("ATop", 10);
    m.region.width = read("AWidth", 60);
    m.region.height = read("AHeight", 60);
    m.storedCaptureWidth = read("ACapWidth", 0);
    m.storedCaptureHeight = read("ACapHeight", 0);
    // Spelled as in loadModelRecord, so iniFindValue must ignore case to find what modelKeyEntries
    // writes as AData129.
    m.modelHue = read("Adata129", 30);
    m.tolerance = read("AJudge", 10);
    m.band = makeJudgementBand(m.modelHue, m.tolerance);
    m.buzzerMode = read("ABuzzer", 1);
    return m;
}

std::string modelSummaryText(const ModelRecord& m) {
    if (!modelIsStored(m)) return "モデルなし";
    static const char* const buzzer[] = {"なし", "OK", "NG"};
    // Modes 1 to 3 map to indexes 0 to 2, so 2 reads "OK"; the range test keeps any other stored
    // number from indexing outside the array.
    const char* sound = m.buzzerMode >= 1 && m.buzzerMode <= 3 ? buzzer[m.buzzerMode - 1] : "?";
    return "色相 " + decimalText(m.modelHue) + "、許容差 " + decimalText(m.tolerance) + "、ブザー " + sound +
           "、検査枠 (" + decimalText(m.region.left) + ", " + decimalText(m.region.top) + ") " +
           decimalText(m.region.width) + "×" + decimalText(m.region.height) + "、画像 " +
           decimalText(m.storedCaptureWidth) + "×" + decimalText(m.storedCaptureHeight);
}

// Both sides must be at least 1, so 320 by 0 counts as no model.
bool modelIsStored(const ModelRecord& model) {
    return model.storedCaptureWidth >= 1 && model.storedCaptureHeight >= 1;
}
