#include "model/model_store.h"

#include <string>
#include <utility>
#include <vector>

#include "app/settings.h"
#include "capture/model_record.h"
#include "product/product_types.h"

std::int32_t buzzerModeFromChoice(bool noneChecked, bool okChecked) {
    // The first choice wins when both are checked.
    if (noneChecked) return 1;
    if (okChecked) return 2;
    return 3;
}

bool storeModelKeys(const FrameBuffer& frame, const InspectionRegion& region, std::int32_t tolerance,
                    std::int32_t buzzerMode, std::mt19937& random, SettingsFileStatus* written) {
    // On this path written is left untouched, so callers must look at the return value first.
    if (frame.pixels == nullptr || !regionInsideFrame(region, frame.width, frame.height)) return false;
    ModelRecord model;
    model.modelHue = regionMeanHueRounded(frame, region);
    model.tolerance = tolerance;
    model.buzzerMode = buzzerMode;
    model.region = region;
    // The frame size is stored with the region, whose coordinates mean something only relative to
    // it.
    model.storedCaptureWidth = frame.width;
    model.storedCaptureHeight = frame.height;
    const SettingsEntries keys = modelKeyEntries(model, random);
    // One replace for the whole model, and for the active product type that
    // holds it: a power cut never leaves half of it, or the two apart.
    const SettingsFileStatus status =
        editSettings([&](const std::string& bytes) { return withModelStored(bytes, keys, model); });
    // True means only that the write was tried; its outcome is in the status.
    if (written != nullptr) *written = status;
    return true;
}

std::string withModelStored(const std::string& fileBytes, const SettingsEntries& keys, const ModelRecord& model) {
    return withActiveTypeModel(iniWithValues(fileBytes, keys), model);
}

std::string modelNotStoredText(const std::string& settingsFile, const SettingsFileStatus& status) {
    std::string text = "モデルを登録できませんでした。\n設定ファイル：";
    text += settingsFile.empty() ? std::string("（なし）") : settingsFile;
    text += "\n理由：";
    text += settingsFaultReason(status);
    return text;
}
