// Placeholder of the recorder's interface until the engine lands.
#pragma once

#include <cstdint>
#include <string>

#include "inspect/hue.h"
#include "record/record_format.h"

enum class PictureMode : int { None = 0, NgOnly = 1, All = 2 };
struct RecordSettings {
    bool enabled = false;
    std::string folder;
    PictureMode pictures = PictureMode::NgOnly;
    std::int32_t keepDays = 30;
};
enum class RecordFault : int { None = 0, QueueFull, FolderMissing, ReadOnly, DiskFull, NoPermission, Other };
struct RecorderStatus {
    RecordFault fault = RecordFault::None;
    std::uint64_t written = 0;
    std::uint64_t dropped = 0;
    std::uint32_t systemError = 0;
};

class RecordStorage;
RecordStorage& platformRecordStorage();

class Recorder {
public:
    explicit Recorder(RecordStorage& storage);
    ~Recorder();
    void start(const RecordSettings& settings);
    void stop(std::uint32_t drainMs);
    bool wantsPicture(Verdict verdict) const;
    bool submit(InspectionRecord record, const FrameBuffer* frame);
    RecorderStatus status() const;
};
