// Storing the model: the region's rounded mean hue and the model keys, with
// the filler keys around the model hue, in the order the file has always
// been written.
#pragma once

#include <cstdint>
#include <random>

#include "inspect/hue.h"

// 1 when "なし" is checked, else 2 when "OK" is checked, else 3.
std::int32_t buzzerModeFromChoice(bool noneChecked, bool okChecked);

// Writes AData1..AData128 (m + 0..10), AData129 = m, AData130..AData255,
// ACapWidth, ACapHeight, ALeft, ATop, AWidth, AHeight, AJudge, ABuzzer.
// Returns false and writes nothing when the region does not lie inside the frame.
bool storeModelKeys(const FrameBuffer& frame, const InspectionRegion& region, std::int32_t tolerance,
                    std::int32_t buzzerMode, std::mt19937& random);
