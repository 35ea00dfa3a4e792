// The stored model as the video-format check loads it from the settings file.
#pragma once

#include <cstdint>
#include <random>

#include "app/settings.h"
#include "inspect/hue.h"

struct ModelRecord {
    InspectionRegion region{10, 10, 60, 60};
    std::int32_t storedCaptureWidth = 0;   // 0 or less: no model
    std::int32_t storedCaptureHeight = 0;
    std::int32_t modelHue = 30;
    std::int32_t tolerance = 10;
    JudgementBand band{20, 40};
    std::int32_t buzzerMode = 1;
};

// Reads every model key, in the order the video-format check reads them.
ModelRecord loadModelRecord();
// The same from the file's bytes.
ModelRecord modelRecordIn(const std::string& fileBytes);

bool modelIsStored(const ModelRecord& model);

// The model in a line of the change history: "色相 113、許容差 10、ブザー
// なし、検査枠 (40, 30) 100×80、画像 320×240"; "モデルなし" when none is stored.
std::string modelSummaryText(const ModelRecord& model);

// The keys a model store writes, in the order the file has always had them:
// AData1..AData128 (modelHue + 0..10 at random), AData129 = modelHue,
// AData130..AData255, ACapWidth, ACapHeight, ALeft, ATop, AWidth, AHeight,
// AJudge, ABuzzer.
SettingsEntries modelKeyEntries(const ModelRecord& model, std::mt19937& random);
