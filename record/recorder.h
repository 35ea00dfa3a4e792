// The recorder: inspection records appended to the day's CSV file of the
// station, and the inspected frames saved as pictures. Store and forward:
// the GUI thread only queues (submit never waits on a disk); a spooler
// thread makes each record (with its picture) durable in the station's own
// spool folder, one flushed file per batch named by its sequence number; a
// forwarder thread copies the spool, oldest first, into the records folder
// (picture, then line), notes in the spool the last file it forwarded whole
// and only then deletes it, so a file whose deletion failed is never
// forwarded again. Before forwarding what a kill or a failed append may
// already have put into the day's file, it reads the file's end and skips
// the lines already there, so nothing is written twice. One copy of the
// program at a time uses a spool: it holds a lock file there while running,
// and a second copy keeps no records and says so. While the
// folder cannot be written (a share down, Excel holding the file) records
// wait in the spool. The forwarder also deletes the station's own pictures
// once they are old.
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
    std::string spool;           // UTF-8; the local folder where records wait; made at the first record
};

struct RecorderStatus {
    RecordFault fault = RecordFault::None;  // the fault in effect now; None once writing works again
    std::uint64_t written = 0;              // records forwarded into the folder since start
    std::uint64_t waiting = 0;              // records kept in the spool (or queued for it), not yet forwarded
    bool spoolRead = false;                 // what earlier runs left in the spool is counted in waiting
    std::uint64_t dropped = 0;              // records lost since start: the spool full or failing
    std::uint64_t picturesLost = 0;         // records written without the picture they were to have
    std::uint32_t systemError = 0;
};

// How much may wait. The memory queue only bridges the moment between
// submit and the spooler's local write; the spool holds what the folder has
// not taken yet. A record that does not fit is dropped and counted; a
// picture that does not fit is left out and its line kept.
struct RecorderLimits {
    std::size_t records = 1000;
    std::size_t pictureBytes = 96u << 20;
    std::size_t spoolRecords = 100000;
    std::uint64_t spoolBytes = std::uint64_t(4) << 30;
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

    // (Re)configures; starts the threads when enabled, or when forwarding
    // is wanted (forwardOnly: disabled, but what an earlier run left in the
    // spool still goes to the folder). Records waiting go to the new folder.
    // Disabled, submit takes nothing more and what waits is still forwarded.
    void start(const RecordSettings& settings, bool forwardOnly = false);
    // Spools what is queued and forwards the spool for at most drainMs, then
    // joins; what is still queued then counts as dropped (what is in the
    // spool waits for the next start). A file step already under way is
    // waited for, so a share that hangs can make this take longer.
    void stop(std::uint32_t drainMs);
    // At the program's end: spools what is queued (a local disk) for at most
    // drainMs; the forwarder is not waited for, since the spool keeps what it
    // has not forwarded. A thread stuck in a file call is left behind instead
    // of joined. The recorder must then never be destroyed or used again.
    void stopAtExit(std::uint32_t drainMs);
    // After stopAtExit left its threads behind: whether they ended within ms
    // (for tests; the program never waits for them).
    bool waitThreadsEnded(std::uint32_t ms);
    bool wantsPicture(Verdict verdict) const;
    // GUI thread. Never blocks on I/O: copies the frame (bottom-up BGR rows of
    // width*3 bytes, no gap) only when a picture is wanted, sets
    // record.picture, queues. Returns false when the record was dropped
    // (queue full, not running); the drop is counted.
    bool submit(InspectionRecord record, const FrameBuffer* frame);
    RecorderStatus status() const;  // any thread, cheap

    // One round of both threads: spools what is queued, prunes when due,
    // then forwards one batch. Only for a Stepped recorder. Returns the
    // milliseconds until it wants to run again: 0 with more to forward,
    // kRetryMs after a fault, kIdleMs when everything is forwarded.
    std::uint32_t runOnce();
    // The spooler's and the forwarder's halves of runOnce, for tests that
    // stop between them (as a kill would).
    void spoolOnce();
    std::uint32_t forwardOnce();
    static constexpr std::uint32_t kRetryMs = 500;
    static constexpr std::uint32_t kIdleMs = 60000;  // the date is looked at this often when idle

    // How many lines at the day file's end are compared with the spool's
    // oldest records before they are forwarded again.
    static constexpr std::size_t kTailBytes = 256u << 10;
    // At most this many records, and this much picture, in one spool file;
    // a spool file's records go to the folder in one append per day file.
    static constexpr std::size_t kSpoolFileRecords = 200;
    static constexpr std::size_t kSpoolFileBytes = 16u << 20;
    // In the spool: the file held while running, and the sequence of the
    // last spool file forwarded whole.
    static constexpr const char* kSpoolLockName = "spool.lock";
    static constexpr const char* kForwardedName = "forwarded";

private:
    struct Item {
        InspectionRecord record;
        std::vector<std::uint8_t> pixels;  // the frame, when a picture is to be saved
        std::int32_t width = 0, height = 0;
    };
    struct SpoolEntry {
        std::uint64_t sequence = 0;
        std::size_t records = 0;
        std::uint64_t bytes = 0;
    };
    // One spooled record as the forwarder read it back.
    struct Forwarding {
        std::string line;  // as spooled; forwarded as it is
        bool parsed = false;
        InspectionRecord record;
        std::string picture;  // BMP bytes; empty when none
        bool pictureDone = false;
    };

    void spoolLoop();
    void forwardLoop();
    bool loadSpool(const RecordSettings& settings);
    bool spoolItems(const RecordSettings& settings, std::vector<Item>& items);
    bool forwardBatch(const RecordSettings& settings);
    bool readSpoolFile(const RecordSettings& settings, const SpoolEntry& entry);
    void dropHead(const RecordSettings& settings, const SpoolEntry& head);
    void prune(const RecordSettings& settings, const RecordTime& today);
    void noteFault(const StorageResult& result);
    void noteSpoolFault(RecordFault fault, std::uint32_t systemError, bool byForwarder = false);
    void releaseSpoolLock();
    void removeForwarded();
    void noteDropLocked();
    void publishLocked();
    // With mutex_ held: the threads (or the stepped drain) stop after drainMs.
    void beginStopLocked(std::uint32_t drainMs, bool forward);

    RecordStorage& storage_;
    const RecorderThreading threading_;
    const RecorderLimits limits_;

    mutable std::mutex mutex_;
    std::condition_variable wake_;          // the spooler: something queued, or stop
    std::condition_variable forwardWake_;   // the forwarder: something spooled, or stop
    std::condition_variable exited_;
    bool spoolerExited_ = false;
    bool forwarderExited_ = false;
    RecordSettings settings_;
    std::deque<Item> queue_;  // submitted, not yet spooled
    std::size_t queuedBytes_ = 0;
    RecorderStatus status_;
    RecordFault spoolFault_ = RecordFault::None;   // the spool's own: full, failing, or the queue
    std::uint32_t spoolError_ = 0;
    bool spoolFaultByForwarder_ = false;  // raised reading the spool back: cleared by the next forward
    RecordFault forwardFault_ = RecordFault::None;  // the records folder's
    std::uint32_t forwardError_ = 0;
    bool running_ = false;
    bool stopping_ = false;
    bool forwardWhileStopping_ = false;
    std::chrono::steady_clock::time_point drainEnd_;
    std::thread spooler_;
    std::thread forwarder_;

    // The spool: its index (shared), and what the spooler alone keeps.
    bool spoolLoaded_ = false;
    std::string loadedSpool_;
    std::deque<SpoolEntry> spooled_;  // oldest first
    std::size_t spooledRecords_ = 0;
    std::uint64_t spooledBytes_ = 0;
    std::size_t headDone_ = 0;  // records of the oldest spool file already forwarded
    std::uint64_t nextSequence_ = 1;
    bool spoolFolderMade_ = false;
    std::size_t inFlight_ = 0;  // taken from the queue, being written to the spool
    bool spoolLocked_ = false;  // the lock file is held (a spool not made yet is not)
    std::uint64_t spoolLock_ = 0;
    std::vector<std::string> undeleted_;  // forwarded spool files whose deletion failed, tried again

    // The forwarder's own state.
    bool checkTail_ = false;           // the day file may already hold the oldest spooled lines
    std::size_t appendedEarly_ = 0;  // of the batch's lines, those a failed append of ours got in
    // The oldest spool files as read back, in the spool's order.
    struct ReadFile {
        SpoolEntry entry;
        std::vector<Forwarding> records;
    };
    std::deque<ReadFile> read_;
    std::string readyFolder_;   // the records folder as last made sure of
    std::string readyDayFolder_;
    std::string prunedDate_;    // the day pruning last ran
    std::string prunedFolder_;
    std::string lastComputer_;  // from the records, when the settings name none
};

// Whether a file name is one of a station's pictures of the given day (or the
// temporary of one that a kill left behind).
bool isOwnPictureName(const std::string& name, const std::string& safeComputer, const std::string& date);

// A spool file: "<sequence, 16 digits>_<records>.rec"; false for any other
// name.
std::string spoolFileName(std::uint64_t sequence, std::size_t records);
bool spoolFileNameParts(const std::string& name, std::uint64_t& sequence, std::size_t& records);
// A spool file's bytes are its records one after the other, each as
// "QREC1 <line bytes> <picture bytes>\n", the CSV line, the picture's BMP.
// False for a file that does not read so.
struct SpooledRecord {
    std::string line;
    std::string picture;
};
std::string spoolRecordBytes(const std::string& line, const std::string& picture);
bool parseSpoolFile(const std::string& bytes, std::vector<SpooledRecord>& records);

// Whether a spool folder holds spool files (an earlier run's records).
bool spoolHoldsRecords(RecordStorage& storage, const std::string& spool);

// Days since 1970-01-01 of a valid date; false for one that is not.
bool recordDayNumber(std::int32_t year, std::int32_t month, std::int32_t day, std::int64_t& number);
