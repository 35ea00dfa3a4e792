// What the crash test's writer records, shared with the harness that checks
// it: record k and its frame follow from k alone.
#pragma once

#include <cstdint>
#include <vector>

#include "record/record_format.h"

constexpr const char* kCrashComputer = "CRASH-PC";
// Odd width: rows padded in the picture.
constexpr std::int32_t kCrashFrameWidth = 33;
constexpr std::int32_t kCrashFrameHeight = 17;

inline bool crashRecordIsNg(long long k) { return k % 5 == 0; }

// One fixed day, so that every record lands in one file whenever the test runs.
inline InspectionRecord crashRecord(long long k) {
    InspectionRecord r;
    r.time = {2026, 12, 14, std::int32_t(k / 3600000 % 24), std::int32_t(k / 60000 % 60),
              std::int32_t(k / 1000 % 60), std::int32_t(k % 1000)};
    r.computer = kCrashComputer;
    r.count = std::int32_t(k);
    r.trigger = TriggerSource(k % 3);
    r.mean = float(k % 3600) / 10.0f;
    r.modelHue = 120;
    r.tolerance = 5;
    r.band = {115, 125};
    r.percent = "---%";
    r.verdict = crashRecordIsNg(k) ? Verdict::Ng : Verdict::Ok;
    r.region = {1, 2, 30, 14};
    r.frameWidth = kCrashFrameWidth;
    r.frameHeight = kCrashFrameHeight;
    r.triggerToVerdictMs = double(k % 1000) / 8;
    return r;
}

inline std::vector<std::uint8_t> crashFramePixels(long long k) {
    std::vector<std::uint8_t> pixels(std::size_t(kCrashFrameWidth) * kCrashFrameHeight * 3);
    std::uint32_t x = std::uint32_t(k) * 2654435761u + 7u;
    for (std::uint8_t& p : pixels) {
        x = x * 1664525u + 1013904223u;
        p = std::uint8_t(x >> 24);
    }
    return pixels;
}
