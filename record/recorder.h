// The recorder: inspection records appended to the day's CSV file of the
// station, and the inspected frames saved as pictures, on a worker thread of
// its own. The GUI thread only queues (submit never waits on the disk); the
// worker writes what is queued, keeps it while the folder cannot be written
// and tries again, and deletes the station's own pictures once they are old.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "inspect/hue.h"
#include "record/record_format.h"
#include "record/record_storage.h"

enum class PictureMode : int { None = 0, NgOnly = 1, All = 2 };

struct RecordSettings {
    bool enabled = false;
    std::string folder;  // UTF-8
    PictureMode pictures = PictureMode::NgOnly;
    std::int32_t keepDays = 30;  // pictures older than this many days are deleted; 0 keeps them for ever
    std::string computer;        // the station's computer name: only its own pictures are deleted
};

struct RecorderStatus {
    RecordFault fault = RecordFault::None;  // the fault in effect now; None once writing works again
    std::uint64_t written = 0;              // records on disk since start
    std::uint64_t dropped = 0;              // records lost (queue full, or given up) since start
    std::uint64_t picturesLost = 0;         // records written without the picture they were to have
    std::uint32_t systemError = 0;
};

// How many records and picture bytes may wait; what does not fit is dropped.
struct RecorderLimits {
    std::size_t records = 1000;
    std::size_t pictureBytes = 96u << 20;
};

// Tests step the worker by hand (runOnce) instead of letting a thread run it.
enum class RecorderThreading { Worker, Stepped };

class Recorder {
public:
    explicit Recorder(RecordStorage& storage, RecorderThreading threading = RecorderThreading::Worker,
                      RecorderLimits limits = RecorderLimits());
    ~Recorder();  // stop(0) if running
    Recorder(const Recorder&) = delete;
    Recorder& operator=(const Recorder&) = delete;

    // (Re)configures; starts the worker thread when enabled. Records already
    // queued go to the new folder. Disabled, submit takes nothing more and
    // the worker writes out what is queued.
    void start(const RecordSettings& settings);
    // At exit: writes what is queued for at most drainMs, then joins; what
    // is still queued then counts as dropped. A file step already under way
    // is waited for, so a share that hangs can make this take longer.
    void stop(std::uint32_t drainMs);
    // At the program's end: the same drain, but a worker stuck in a file call
    // (a share that stopped answering) is left behind instead of joined, so
    // the exit takes at most drainMs and a moment. The recorder must then
    // never be destroyed or used again.
    void stopAtExit(std::uint32_t drainMs);
    bool wantsPicture(Verdict verdict) const;
    // GUI thread. Never blocks on I/O: copies the frame (bottom-up BGR rows of
    // width*3 bytes, no gap) only when a picture is wanted, sets
    // record.picture, queues. Returns false when the record was dropped
    // (queue full, not running); the drop is counted.
    bool submit(InspectionRecord record, const FrameBuffer* frame);
    RecorderStatus status() const;  // any thread, cheap

    // One round of the worker: prunes when due, then writes one batch. Only
    // for a Stepped recorder; a Worker recorder's thread calls it itself.
    // Returns the milliseconds until it wants to run again: 0 with more to
    // write, kRetryMs after a fault, kIdleMs when everything is written.
    std::uint32_t runOnce();
    static constexpr std::uint32_t kRetryMs = 500;
    static constexpr std::uint32_t kIdleMs = 60000;  // the date is looked at this often when idle
    static constexpr std::size_t kBatchRecords = 200;

private:
    struct Item {
        InspectionRecord record;
        std::vector<std::uint8_t> pixels;  // the frame, when a picture is to be saved
        std::int32_t width = 0, height = 0;
        bool pictureDone = false;
    };

    void workerLoop();
    bool writeBatch(const RecordSettings& settings, std::size_t& count);
    void prune(const RecordSettings& settings, const RecordTime& today);
    void noteFault(const StorageResult& result);
    void noteDropLocked();
    // With mutex_ held: the worker (or the stepped drain) stops after drainMs.
    void beginStopLocked(std::uint32_t drainMs);

    RecordStorage& storage_;
    const RecorderThreading threading_;
    const RecorderLimits limits_;

    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable exited_;
    bool workerExited_ = false;
    RecordSettings settings_;
    std::deque<Item> queue_;  // submitted, not yet taken by the worker
    std::size_t waitingRecords_ = 0;  // queue_ and pending_ together
    std::size_t waitingBytes_ = 0;
    RecorderStatus status_;
    bool running_ = false;
    bool stopping_ = false;
    std::chrono::steady_clock::time_point drainEnd_;
    std::thread worker_;

    // The worker's own state.
    std::deque<Item> pending_;
    std::string readyFolder_;   // the records folder as last made sure of
    std::string readyDayFolder_;
    std::string prunedDate_;    // the day pruning last ran
    std::string prunedFolder_;
    std::string lastComputer_;  // from the records, when the settings name none
};

// Whether a file name is one of a station's pictures of the given day (or the
// temporary of one that a kill left behind).
bool isOwnPictureName(const std::string& name, const std::string& safeComputer, const std::string& date);

// Days since 1970-01-01 of a valid date; false for one that is not.
bool recordDayNumber(std::int32_t year, std::int32_t month, std::int32_t day, std::int64_t& number);
