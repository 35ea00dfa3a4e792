#include "model/model_store.h"

#include <string>

#include "app/settings.h"

std::int32_t buzzerModeFromChoice(bool noneChecked, bool okChecked) {
    if (noneChecked) return 1;
    if (okChecked) return 2;
    return 3;
}

bool storeModelKeys(const FrameBuffer& frame, const InspectionRegion& region, std::int32_t tolerance,
                    std::int32_t buzzerMode, std::mt19937& random) {
    if (frame.pixels == nullptr || !regionInsideFrame(region, frame.width, frame.height)) return false;
    const std::int32_t m = regionMeanHueRounded(frame, region);
    std::uniform_int_distribution<std::int32_t> filler(0, 10);
    for (int i = 1; i <= 255; ++i) {
        const std::int32_t value = i == 129 ? m : m + filler(random);
        writeSetting("AData" + std::to_string(i), decimalText(value));
    }
    writeSetting("ACapWidth", decimalText(frame.width));
    writeSetting("ACapHeight", decimalText(frame.height));
    writeSetting("ALeft", decimalText(region.left));
    writeSetting("ATop", decimalText(region.top));
    writeSetting("AWidth", decimalText(region.width));
    writeSetting("AHeight", decimalText(region.height));
    writeSetting("AJudge", decimalText(tolerance));
    writeSetting("ABuzzer", decimalText(buzzerMode));
    return true;
}
