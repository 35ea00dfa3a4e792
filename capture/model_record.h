// The stored model as the video-format check loads it from the settings file.
#pragma once

#include <cstdint>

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

bool modelIsStored(const ModelRecord& model);
