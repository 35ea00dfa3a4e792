#include "record/recorder.h"

#include <algorithm>
#include <cstdio>
#include <utility>

#include "record/record_picture.h"

namespace {

using Clock = std::chrono::steady_clock;

std::string folderPath(std::string folder) {
    while (folder.size() > 1 && (folder.back() == '/' || folder.back() == '\\')) folder.pop_back();
    return folder;
}

// A picture name is relative with '\'; the storage takes '/'.
std::string underFolder(const std::string& folder, std::string relative) {
    std::replace(relative.begin(), relative.end(), '\\', '/');
    return folder + "/" + relative;
}

bool digitsAt(const std::string& s, std::size_t at, std::size_t n) {
    if (at + n > s.size()) return false;
    for (std::size_t i = at; i < at + n; ++i)
        if (s[i] < '0' || s[i] > '9') return false;
    return true;
}

bool endsWith(const std::string& s, std::size_t from, const char* tail) {
    return s.compare(from, std::string::npos, tail) == 0;
}

bool dateOfFolderName(const std::string& name, std::int64_t& number) {
    if (name.size() != 8 || !digitsAt(name, 0, 8)) return false;
    return recordDayNumber(std::stoi(name.substr(0, 4)), std::stoi(name.substr(4, 2)), std::stoi(name.substr(6, 2)),
                           number);
}

}  // namespace

bool recordDayNumber(std::int32_t year, std::int32_t month, std::int32_t day, std::int64_t& number) {
    static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (year < 1 || year > 9999 || month < 1 || month > 12 || day < 1) return false;
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    if (day > kDays[month - 1] + (month == 2 && leap ? 1 : 0)) return false;
    // Days from the civil calendar (March-based years).
    const std::int64_t y = year - (month <= 2 ? 1 : 0);
    const std::int64_t era = y / 400;
    const std::int64_t yoe = y - era * 400;
    const std::int64_t doy = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    number = era * 146097 + doe - 719468;
    return true;
}

// "<safe>_<date>_<hhmmssmmm>_<count>_<OK|NG>.bmp", or the same + ".tmp".
bool isOwnPictureName(const std::string& name, const std::string& safeComputer, const std::string& date) {
    const std::string prefix = safeComputer + "_" + date + "_";
    if (name.compare(0, prefix.size(), prefix) != 0) return false;
    std::size_t at = prefix.size();
    if (!digitsAt(name, at, 9) || name.size() <= at + 9 || name[at + 9] != '_') return false;
    at += 10;
    if (at < name.size() && name[at] == '-') ++at;
    std::size_t digits = 0;
    while (at + digits < name.size() && digits <= 10 && name[at + digits] >= '0' && name[at + digits] <= '9') ++digits;
    if (digits == 0 || digits > 10) return false;
    at += digits;
    if (name.compare(at, 3, "_OK") != 0 && name.compare(at, 3, "_NG") != 0) return false;
    at += 3;
    return endsWith(name, at, ".bmp") || endsWith(name, at, ".bmp.tmp");
}

std::string spoolFileName(std::uint64_t sequence, std::size_t records) {
    char name[48];
    std::snprintf(name, sizeof name, "%016llu_%zu.rec", static_cast<unsigned long long>(sequence), records);
    return name;
}

bool spoolFileNameParts(const std::string& name, std::uint64_t& sequence, std::size_t& records) {
    if (name.size() < 22 || name.size() > 26 || !digitsAt(name, 0, 16) || name[16] != '_' ||
        !endsWith(name, name.size() - 4, ".rec") || !digitsAt(name, 17, name.size() - 21))
        return false;
    sequence = std::stoull(name.substr(0, 16));
    records = std::size_t(std::stoul(name.substr(17, name.size() - 21)));
    return sequence > 0 && records > 0;
}

bool spoolHoldsRecords(RecordStorage& storage, const std::string& spool) {
    std::vector<FolderEntry> entries;
    if (spool.empty() || !storage.list(spool, entries).ok()) return false;
    std::uint64_t sequence = 0;
    std::size_t records = 0;
    for (const FolderEntry& e : entries)
        if (!e.folder && spoolFileNameParts(e.name, sequence, records)) return true;
    return false;
}

std::string spoolRecordBytes(const std::string& line, const std::string& picture) {
    return "QREC1 " + std::to_string(line.size()) + " " + std::to_string(picture.size()) + "\n" + line + picture;
}

bool parseSpoolFile(const std::string& bytes, std::vector<SpooledRecord>& records) {
    records.clear();
    std::size_t at = 0;
    while (at < bytes.size()) {
        const std::size_t nl = bytes.find('\n', at);
        if (nl == std::string::npos || nl - at > 64 || bytes.compare(at, 6, "QREC1 ") != 0) return false;
        const std::string head = bytes.substr(at + 6, nl - at - 6);
        const std::size_t space = head.find(' ');
        if (space == std::string::npos || space == 0 || space > 12 || !digitsAt(head, 0, space) ||
            head.size() == space + 1 || head.size() - space - 1 > 12 ||
            !digitsAt(head, space + 1, head.size() - space - 1))
            return false;
        const unsigned long long lineBytes = std::stoull(head.substr(0, space));
        const unsigned long long pictureBytes = std::stoull(head.substr(space + 1));
        if (lineBytes == 0 || bytes.size() - nl - 1 < lineBytes + pictureBytes) return false;
        records.push_back({bytes.substr(nl + 1, lineBytes), bytes.substr(nl + 1 + lineBytes, pictureBytes)});
        at = nl + 1 + lineBytes + pictureBytes;
    }
    return !records.empty();
}

Recorder::Recorder(RecordStorage& storage, RecorderThreading threading, RecorderLimits limits)
    : storage_(storage), threading_(threading), limits_(limits) {}

Recorder::~Recorder() {
    bool running;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        running = running_;
    }
    if (running) stop(0);
}

void Recorder::start(const RecordSettings& settings, bool forwardOnly) {
    std::lock_guard<std::mutex> lock(mutex_);
    settings_ = settings;
    settings_.folder = folderPath(settings.folder);
    settings_.spool = folderPath(settings.spool);
    if ((settings.enabled || forwardOnly) && !running_) {
        running_ = true;
        // Read again and locked again: another copy may have used the spool meanwhile.
        spoolLoaded_ = false;
        spoolerExited_ = false;
        forwarderExited_ = false;
        stopping_ = false;
        if (threading_ == RecorderThreading::Worker) {
            spooler_ = std::thread(&Recorder::spoolLoop, this);
            forwarder_ = std::thread(&Recorder::forwardLoop, this);
        }
    }
    wake_.notify_all();
    forwardWake_.notify_all();
}

void Recorder::beginStopLocked(std::uint32_t drainMs, bool forward) {
    stopping_ = true;
    forwardWhileStopping_ = forward;
    drainEnd_ = Clock::now() + std::chrono::milliseconds(drainMs);
    wake_.notify_all();
    forwardWake_.notify_all();
}

void Recorder::stop(std::uint32_t drainMs) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!running_) return;
        beginStopLocked(drainMs, true);
    }
    if (spooler_.joinable()) {
        spooler_.join();
        forwarder_.join();
    } else {
        // Stepped: the same drain on this thread, without waiting out faults.
        while (Clock::now() < drainEnd_ && runOnce() == 0) {
        }
    }
    releaseSpoolLock();
    std::lock_guard<std::mutex> lock(mutex_);
    status_.dropped += queue_.size();
    queue_.clear();
    queuedBytes_ = 0;
    running_ = false;
    stopping_ = false;
}

bool Recorder::wantsPicture(Verdict verdict) const {
    std::lock_guard<std::mutex> lock(mutex_);
    return settings_.enabled &&
           (settings_.pictures == PictureMode::All ||
            (settings_.pictures == PictureMode::NgOnly && verdict == Verdict::Ng));
}

bool Recorder::submit(InspectionRecord record, const FrameBuffer* frame) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!running_ || stopping_ || !settings_.enabled || queue_.size() >= limits_.records) {
            noteDropLocked();
            return false;
        }
    }
    Item item;
    record.picture.clear();
    bool tooBig = false;
    if (frame != nullptr && frame->pixels != nullptr && frame->width > 0 && frame->height > 0 &&
        wantsPicture(record.verdict)) {
        // The copy is made before taking the lock: the threads never wait on it.
        const std::size_t bytes = std::size_t(frame->width) * std::size_t(frame->height) * 3;
        tooBig = bytes > limits_.pictureBytes;
        if (!tooBig) {
            item.pixels.assign(frame->pixels, frame->pixels + bytes);
            item.width = frame->width;
            item.height = frame->height;
            record.picture = recordPictureName(record);
        }
    }
    item.record = std::move(record);
    std::lock_guard<std::mutex> lock(mutex_);
    if (!running_ || stopping_ || !settings_.enabled || queue_.size() >= limits_.records) {
        noteDropLocked();
        return false;
    }
    if (tooBig) ++status_.picturesLost;
    if (!item.pixels.empty() && queuedBytes_ + item.pixels.size() > limits_.pictureBytes) {
        // The line matters more than the picture: it goes without one.
        item.pixels = std::vector<std::uint8_t>();
        item.record.picture.clear();
        ++status_.picturesLost;
    }
    queuedBytes_ += item.pixels.size();
    queue_.push_back(std::move(item));
    wake_.notify_all();
    return true;
}

void Recorder::noteDropLocked() {
    ++status_.dropped;
    // A fault that stops the spooling is the cause and stays the one shown.
    if (running_ && !stopping_ && settings_.enabled && spoolFault_ == RecordFault::None) {
        spoolFault_ = RecordFault::QueueFull;
        spoolError_ = 0;
    }
}

RecorderStatus Recorder::status() const {
    std::lock_guard<std::mutex> lock(mutex_);
    RecorderStatus s = status_;
    s.waiting = queue_.size() + inFlight_ + spooledRecords_ - headDone_;
    s.spoolRead = spoolLoaded_;
    if (spoolFault_ != RecordFault::None) {
        s.fault = spoolFault_;
        s.systemError = spoolError_;
    } else {
        s.fault = forwardFault_;
        s.systemError = forwardError_;
    }
    return s;
}

void Recorder::noteFault(const StorageResult& result) {
    std::lock_guard<std::mutex> lock(mutex_);
    forwardFault_ = result.fault == RecordFault::None ? RecordFault::Other : result.fault;
    forwardError_ = result.systemError;
}

void Recorder::noteSpoolFault(RecordFault fault, std::uint32_t systemError, bool byForwarder) {
    std::lock_guard<std::mutex> lock(mutex_);
    spoolFault_ = fault;
    spoolError_ = systemError;
    spoolFaultByForwarder_ = byForwarder;
}

// Only with the threads stopped, or from the spooler before it loads.
void Recorder::releaseSpoolLock() {
    if (!spoolLocked_) return;
    storage_.unlockFile(spoolLock_);
    spoolLocked_ = false;
    spoolLock_ = 0;
}

// --- The spooler ---------------------------------------------------------------

void Recorder::spoolLoop() {
    bool retry = false;
    for (;;) {
        {
            std::unique_lock<std::mutex> lock(mutex_);
            if (stopping_ && ((spoolLoaded_ && queue_.empty()) || Clock::now() >= drainEnd_)) break;
            const auto ready = [&] { return stopping_ || (!retry && (!queue_.empty() || !spoolLoaded_)); };
            if (retry) {
                Clock::time_point until = Clock::now() + std::chrono::milliseconds(kRetryMs);
                if (stopping_) until = std::min(until, drainEnd_);
                wake_.wait_until(lock, until, [&] { return stopping_ && Clock::now() >= drainEnd_; });
            } else {
                wake_.wait(lock, ready);
            }
            if (stopping_ && ((spoolLoaded_ && queue_.empty()) || Clock::now() >= drainEnd_)) break;
        }
        spoolOnce();
        std::lock_guard<std::mutex> lock(mutex_);
        // Still not loaded, or records left queued: the spool's disk failed.
        retry = !spoolLoaded_ || !queue_.empty();
    }
    std::lock_guard<std::mutex> lock(mutex_);
    spoolerExited_ = true;
    exited_.notify_all();
    forwardWake_.notify_all();
}

bool Recorder::loadSpool(const RecordSettings& settings) {
    releaseSpoolLock();
    if (settings.spool.empty()) {
        noteSpoolFault(RecordFault::SpoolFailed, 0);
        return false;
    }
    // Held for the whole run: two copies sharing a spool would number their
    // files alike and forward each other's. A spool not made yet is locked
    // when the first record makes it.
    std::uint64_t lockHandle = 0;
    const StorageResult locked = storage_.lockFile(settings.spool + "/" + kSpoolLockName, lockHandle);
    if (!locked.ok() && locked.fault != RecordFault::FolderMissing) {
        noteSpoolFault(locked.fault == RecordFault::FileInUse ? RecordFault::SpoolInUse : RecordFault::SpoolFailed,
                       locked.systemError);
        return false;
    }
    spoolLocked_ = locked.ok();
    spoolLock_ = lockHandle;
    std::vector<FolderEntry> entries;
    const StorageResult listed =
        spoolLocked_ ? storage_.list(settings.spool, entries) : StorageResult{RecordFault::FolderMissing, 0};
    if (!listed.ok() && listed.fault != RecordFault::FolderMissing) {
        releaseSpoolLock();
        noteSpoolFault(RecordFault::SpoolFailed, listed.systemError);
        return false;
    }
    // Files up to the checkpoint were forwarded whole; only their deletion failed.
    std::uint64_t forwarded = 0;
    std::string checkpoint;
    if (spoolLocked_ && storage_.readWhole(settings.spool + "/" + kForwardedName, checkpoint).ok() &&
        !checkpoint.empty() && checkpoint.size() <= 20 && digitsAt(checkpoint, 0, checkpoint.size()))
        forwarded = std::stoull(checkpoint);
    std::deque<SpoolEntry> found;
    std::vector<std::string> undeleted;
    for (const FolderEntry& e : entries) {
        std::uint64_t sequence = 0;
        std::size_t records = 0;
        if (e.folder) continue;
        if (spoolFileNameParts(e.name, sequence, records) && sequence <= forwarded) {
            if (!storage_.removeFile(settings.spool + "/" + e.name).ok()) undeleted.push_back(e.name);
        } else if (spoolFileNameParts(e.name, sequence, records)) {
            found.push_back({sequence, records, e.size});
        } else if (e.name.size() > 4 && endsWith(e.name, e.name.size() - 4, ".tmp")) {
            // A kill during a spool write: that record never counted as kept.
            storage_.removeFile(settings.spool + "/" + e.name);
        }
    }
    std::sort(found.begin(), found.end(),
              [](const SpoolEntry& a, const SpoolEntry& b) { return a.sequence < b.sequence; });
    std::lock_guard<std::mutex> lock(mutex_);
    spooled_ = std::move(found);
    spooledBytes_ = 0;
    spooledRecords_ = 0;
    headDone_ = 0;
    for (const SpoolEntry& e : spooled_) {
        spooledBytes_ += e.bytes;
        spooledRecords_ += e.records;
    }
    // Above the checkpoint even with the spool empty: a lower number would count as forwarded.
    nextSequence_ = std::max(spooled_.empty() ? 1 : spooled_.back().sequence + 1, forwarded + 1);
    undeleted_ = std::move(undeleted);
    spoolFolderMade_ = listed.ok();
    spoolLoaded_ = true;
    loadedSpool_ = settings.spool;
    // What an earlier run left may be in the day file already.
    checkTail_ = !spooled_.empty();
    if (spoolFault_ == RecordFault::SpoolFailed || spoolFault_ == RecordFault::SpoolInUse)
        spoolFault_ = RecordFault::None;
    forwardWake_.notify_all();
    return true;
}

void Recorder::spoolOnce() {
    RecordSettings settings;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        settings = settings_;
    }
    if ((!spoolLoaded_ || loadedSpool_ != settings.spool) && !loadSpool(settings)) {
        std::lock_guard<std::mutex> lock(mutex_);
        // Another copy has the spool: nothing can be kept until it lets go.
        if (spoolFault_ == RecordFault::SpoolInUse) {
            status_.dropped += queue_.size();
            queue_.clear();
            queuedBytes_ = 0;
        }
        return;
    }
    for (;;) {
        // What is queued goes into one spool file, up to its bounds.
        std::vector<Item> items;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            std::size_t pictureBytes = 0;
            while (!queue_.empty() && items.size() < kSpoolFileRecords &&
                   (items.empty() || pictureBytes + queue_.front().pixels.size() <= kSpoolFileBytes)) {
                pictureBytes += queue_.front().pixels.size();
                queuedBytes_ -= queue_.front().pixels.size();
                items.push_back(std::move(queue_.front()));
                queue_.pop_front();
            }
            if (items.empty()) {
                // Nothing waits: a queue that was full has room again.
                if (spoolFault_ == RecordFault::QueueFull) spoolFault_ = RecordFault::None;
                return;
            }
            inFlight_ = items.size();
        }
        if (!spoolItems(settings, items)) return;
    }
}

bool Recorder::spoolItems(const RecordSettings& settings, std::vector<Item>& items) {
    std::string bytes;
    std::size_t records = 0;
    for (Item& item : items) {
        std::string picture;
        if (!item.pixels.empty()) picture = encodeFrameBmp(FrameBuffer{item.pixels.data(), item.width, item.height});
        item.pixels = std::vector<std::uint8_t>();
        std::string line = recordLine(item.record);
        std::lock_guard<std::mutex> lock(mutex_);
        const std::uint64_t used = spooledBytes_ + bytes.size() + 32;
        if (!picture.empty() && used + line.size() + picture.size() > limits_.spoolBytes) {
            // The line matters more than the picture: it goes without one.
            picture.clear();
            item.record.picture.clear();
            line = recordLine(item.record);
            ++status_.picturesLost;
        }
        if (spooledRecords_ - headDone_ + records >= limits_.spoolRecords || used + line.size() > limits_.spoolBytes) {
            ++status_.dropped;
            spoolFault_ = RecordFault::SpoolFull;
            spoolError_ = 0;
            continue;
        }
        bytes += spoolRecordBytes(line, picture);
        ++records;
    }
    if (records == 0) {
        std::lock_guard<std::mutex> lock(mutex_);
        inFlight_ = 0;
        return true;
    }
    StorageResult r;
    if (!spoolFolderMade_) r = storage_.makeFolders(settings.spool);
    if (r.ok() && !spoolLocked_ && !loadSpool(settings)) {
        // The first record made the spool, or another copy holds it.
        std::lock_guard<std::mutex> lock(mutex_);
        inFlight_ = 0;
        status_.dropped += records;
        return false;
    }
    const std::uint64_t sequence = nextSequence_;
    const std::string path = settings.spool + "/" + spoolFileName(sequence, records);
    if (r.ok()) r = storage_.writeWhole(path, bytes);
    if (!r.ok() && spoolFolderMade_) {
        // Someone removed the spool folder: made again once.
        r = storage_.makeFolders(settings.spool);
        if (r.ok()) r = storage_.writeWhole(path, bytes);
    }
    std::lock_guard<std::mutex> lock(mutex_);
    // In the same step as the spool's count, so waiting never counts a record twice.
    inFlight_ = 0;
    if (!r.ok()) {
        spoolFolderMade_ = false;
        status_.dropped += records;
        spoolFault_ = r.fault == RecordFault::DiskFull ? RecordFault::SpoolFull : RecordFault::SpoolFailed;
        spoolError_ = r.systemError;
        spoolFaultByForwarder_ = false;
        return false;
    }
    spoolFolderMade_ = true;
    ++nextSequence_;
    spooled_.push_back({sequence, records, bytes.size()});
    spooledRecords_ += records;
    spooledBytes_ += bytes.size();
    if (spoolFault_ == RecordFault::SpoolFailed ||
        (spoolFault_ == RecordFault::SpoolFull && records == items.size()))
        spoolFault_ = RecordFault::None;
    forwardWake_.notify_all();
    return true;
}

// --- The forwarder -------------------------------------------------------------

void Recorder::forwardLoop() {
    std::uint32_t wait = 0;
    for (;;) {
        {
            std::unique_lock<std::mutex> lock(mutex_);
            if (stopping_ && (!forwardWhileStopping_ || Clock::now() >= drainEnd_ ||
                              (spoolerExited_ && spooled_.empty())))
                break;
            if (wait > 0) {
                Clock::time_point until = Clock::now() + std::chrono::milliseconds(wait);
                if (stopping_) until = std::min(until, drainEnd_);
                // After a fault new records wait for the next attempt.
                const bool retrying = wait == kRetryMs;
                const bool wasStopping = stopping_;
                const bool wasExited = spoolerExited_;
                forwardWake_.wait_until(lock, until, [&] {
                    return stopping_ != wasStopping || spoolerExited_ != wasExited ||
                           (!retrying && !spooled_.empty());
                });
                wait = 0;
                continue;
            }
        }
        wait = forwardOnce();
    }
    std::lock_guard<std::mutex> lock(mutex_);
    forwarderExited_ = true;
    exited_.notify_all();
}

void Recorder::stopAtExit(std::uint32_t drainMs) {
    // Stepped: nothing can hang on another thread; what is queued is spooled.
    if (!spooler_.joinable()) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (!running_) return;
        }
        spoolOnce();
        stop(0);
        return;
    }
    std::unique_lock<std::mutex> lock(mutex_);
    if (!running_) return;
    beginStopLocked(drainMs, false);
    // The spooler writes to the station's own disk; the forwarder may be
    // inside a file call on a share that no longer answers, and what it has
    // not forwarded stays in the spool, so it is given only a moment.
    exited_.wait_until(lock, drainEnd_ + std::chrono::milliseconds(200), [&] { return spoolerExited_; });
    exited_.wait_for(lock, std::chrono::milliseconds(200), [&] { return forwarderExited_; });
    const bool exited = spoolerExited_ && forwarderExited_;
    lock.unlock();
    if (exited) {
        stop(0);
    } else {
        spooler_.detach();
        forwarder_.detach();
    }
}

bool Recorder::waitThreadsEnded(std::uint32_t ms) {
    std::unique_lock<std::mutex> lock(mutex_);
    return exited_.wait_for(lock, std::chrono::milliseconds(ms), [&] { return spoolerExited_ && forwarderExited_; });
}

std::uint32_t Recorder::runOnce() {
    spoolOnce();
    return forwardOnce();
}

std::uint32_t Recorder::forwardOnce() {
    RecordSettings settings;
    bool empty;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        settings = settings_;
        if (!spoolLoaded_) return kRetryMs;
        empty = spooled_.empty();
    }
    if (!settings.enabled && empty) return kIdleMs;
    if (settings.folder.empty()) {
        noteFault({RecordFault::FolderMissing, 0});
        return kRetryMs;
    }
    if (readyFolder_ != settings.folder) {
        // Made again after every fault: a share that came back may have lost our folder.
        const StorageResult made = storage_.makeFolders(settings.folder);
        if (!made.ok()) {
            noteFault(made);
            return kRetryMs;
        }
        readyFolder_ = settings.folder;
        readyDayFolder_.clear();
    }
    if (settings.keepDays > 0 && settings.enabled) {
        const RecordTime today = storage_.now();
        const std::string date = recordDateText(today);
        if (date != prunedDate_ || settings.folder != prunedFolder_) prune(settings, today);
    }
    removeForwarded();
    if (empty) {
        std::lock_guard<std::mutex> lock(mutex_);
        forwardFault_ = RecordFault::None;
        forwardError_ = 0;
        if (spoolFaultByForwarder_) {
            spoolFault_ = RecordFault::None;
            spoolFaultByForwarder_ = false;
        }
        return kIdleMs;
    }
    if (!forwardBatch(settings)) {
        readyFolder_.clear();
        return kRetryMs;
    }
    std::lock_guard<std::mutex> lock(mutex_);
    return spooled_.empty() ? kIdleMs : 0;
}

// Deletes the forwarded spool files whose deletion failed before.
void Recorder::removeForwarded() {
    std::vector<std::string> names;
    std::string spool;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (undeleted_.empty()) return;
        names.swap(undeleted_);
        spool = loadedSpool_;
    }
    std::vector<std::string> left;
    for (const std::string& name : names)
        if (!storage_.removeFile(spool + "/" + name).ok()) left.push_back(name);
    std::lock_guard<std::mutex> lock(mutex_);
    undeleted_.insert(undeleted_.end(), left.begin(), left.end());
}

// Reads a spool file to the end of read_; false when it does not read back.
bool Recorder::readSpoolFile(const RecordSettings& settings, const SpoolEntry& entry) {
    std::string bytes;
    std::vector<SpooledRecord> records;
    const StorageResult r =
        storage_.readWhole(settings.spool + "/" + spoolFileName(entry.sequence, entry.records), bytes);
    if (!r.ok()) {
        if (r.fault != RecordFault::FolderMissing) noteSpoolFault(RecordFault::SpoolFailed, r.systemError, true);
        return false;
    }
    if (!parseSpoolFile(bytes, records) || records.size() != entry.records) return false;
    ReadFile file;
    file.entry = entry;
    for (SpooledRecord& spooled : records) {
        // The line goes as it was spooled; the record only tells its day file and picture.
        Forwarding f;
        f.line = std::move(spooled.line);
        f.parsed = parseRecordLine(f.line, f.record);
        if (!f.parsed) {
            // Not ours to judge: kept with today's file of this station.
            f.record = InspectionRecord();
            f.record.time = storage_.now();
            f.record.computer = settings.computer.empty() ? lastComputer_ : settings.computer;
        }
        f.picture = std::move(spooled.picture);
        file.records.push_back(std::move(f));
    }
    read_.push_back(std::move(file));
    return true;
}

void Recorder::dropHead(const RecordSettings& settings, const SpoolEntry& head) {
    // A spool file that does not read back: its records are lost, and counted.
    storage_.removeFile(settings.spool + "/" + spoolFileName(head.sequence, head.records));
    std::lock_guard<std::mutex> lock(mutex_);
    status_.dropped += head.records - headDone_;
    spooledRecords_ -= head.records;
    spooledBytes_ -= head.bytes;
    spooled_.pop_front();
    headDone_ = 0;
    spoolFault_ = RecordFault::SpoolFailed;
    spoolError_ = 0;
    spoolFaultByForwarder_ = true;
}

bool Recorder::forwardBatch(const RecordSettings& settings) {
    // The oldest spool files, as many as one batch can take.
    std::vector<SpoolEntry> entries;
    std::size_t done;
    bool checkTail;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        done = headDone_;
        checkTail = checkTail_;
        std::size_t records = 0;
        std::uint64_t bytes = 0;
        // Bounded by bytes too: after an outage the files may hold 16 MB of pictures each.
        for (std::size_t i = 0; i < spooled_.size() && records < kSpoolFileRecords; ++i) {
            if (i > 0 && bytes + spooled_[i].bytes > kSpoolFileBytes) break;
            bytes += spooled_[i].bytes;
            entries.push_back(spooled_[i]);
            records += spooled_[i].records - (i == 0 ? done : 0);
        }
    }
    if (!read_.empty() && read_.front().entry.sequence != entries.front().sequence) read_.clear();
    for (std::size_t i = read_.size(); i < entries.size(); ++i) {
        if (readSpoolFile(settings, entries[i])) continue;
        if (i > 0) break;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            // The spool's disk failing is tried again; a file that does not read back is lost.
            if (spoolFault_ == RecordFault::SpoolFailed && spoolError_ != 0) return false;
        }
        dropHead(settings, entries.front());
        return true;
    }

    // The next records that go to one day file, at most a batch.
    struct At {
        std::size_t file, index;
    };
    std::vector<At> batch;
    const InspectionRecord& start = read_.front().records[done].record;
    const std::string dayFile = recordFileName(start.time, start.computer);
    std::size_t pictureBytes = 0;
    for (std::size_t f = 0; f < read_.size(); ++f) {
        std::size_t i = f == 0 ? done : 0;
        for (; i < read_[f].records.size() && batch.size() < kSpoolFileRecords; ++i) {
            const Forwarding& r = read_[f].records[i];
            if (recordFileName(r.record.time, r.record.computer) != dayFile) break;
            if (!batch.empty() && pictureBytes + r.picture.size() > kSpoolFileBytes) break;
            pictureBytes += r.picture.size();
            batch.push_back({f, i});
        }
        if (i < read_[f].records.size()) break;
    }
    const std::size_t n = batch.size();
    const auto at = [&](std::size_t i) -> Forwarding& { return read_[batch[i].file].records[batch[i].index]; };

    // Pictures first, so that no line names a picture that is not there.
    // Written again after a kill: the same name and bytes, renamed into place.
    std::vector<bool> noPicture(n, false);
    StorageResult pictureFault;
    std::uint64_t unnamedPictures = 0;
    for (std::size_t i = 0; i < n; ++i) {
        Forwarding& f = at(i);
        if (!f.parsed && !f.picture.empty()) {
            // A line that does not read names no picture we could save.
            noPicture[i] = true;
            ++unnamedPictures;
            continue;
        }
        if (f.picture.empty() || f.record.picture.empty() || f.pictureDone) continue;
        const std::string dayFolder = settings.folder + "/pictures/" + recordDateText(f.record.time);
        const bool madeNow = readyDayFolder_ != dayFolder;
        StorageResult r;
        if (madeNow) r = storage_.makeFolders(dayFolder);
        const std::string picturePath = underFolder(settings.folder, f.record.picture);
        if (r.ok()) {
            readyDayFolder_ = dayFolder;
            r = storage_.writeWhole(picturePath, f.picture);
        }
        if (r.fault == RecordFault::FolderMissing && !madeNow) {
            // Someone removed the day's folder (pruning by hand): made again once.
            r = storage_.makeFolders(dayFolder);
            if (r.ok()) r = storage_.writeWhole(picturePath, f.picture);
        }
        if (r.ok()) {
            f.pictureDone = true;
        } else {
            noPicture[i] = true;
            pictureFault = r;
            readyDayFolder_.clear();
        }
    }

    // Looked at before every append: someone may have deleted the file (or the
    // folder, which a picture above may just have made again) meanwhile.
    const std::string path = settings.folder + "/" + dayFile;
    std::uint64_t size = 0;
    char last = '\n';
    const StorageResult fileAt = storage_.fileEnd(path, size, last);
    if (!fileAt.ok()) {
        noteFault(fileAt);
        return false;
    }
    std::vector<std::string> lines(n);
    std::vector<std::string> linesWithout(n);
    for (std::size_t i = 0; i < n; ++i) {
        const Forwarding& f = at(i);
        lines[i] = f.line;
        linesWithout[i] = f.line;
        if (f.parsed && !f.record.picture.empty()) {
            InspectionRecord without = f.record;
            without.picture.clear();
            linesWithout[i] = recordLine(without);
            if (noPicture[i]) lines[i] = linesWithout[i];
        }
    }
    // After a kill or a failed append the oldest spooled lines may be in the
    // file already, somewhere in its last kTailBytes (other stations may
    // append to a shared file meanwhile), and are not written again. A line
    // is its record's identity: time to the millisecond, station, No. and
    // the measured values.
    std::size_t there = 0;
    if (checkTail && size > 0) {
        std::string tail;
        const StorageResult read = storage_.readTail(path, kTailBytes, tail);
        if (!read.ok()) {
            noteFault(read);
            return false;
        }
        while (there < n && (tail.find("\n" + lines[there]) != std::string::npos ||
                             tail.find("\n" + linesWithout[there]) != std::string::npos))
            ++there;
    }
    std::string bytes;
    if (size == 0)
        bytes = recordFileHeader();
    else if (last != '\n')
        bytes = "\r\n";  // a kill tore the last line: it stays a line of its own, which readers skip
    for (std::size_t i = there; i < n; ++i) bytes += lines[i];
    if (there < n) {
        std::size_t written = 0;
        const StorageResult appended = storage_.append(path, bytes, written);
        if (!appended.ok()) {
            std::lock_guard<std::mutex> lock(mutex_);
            // Part of it may be in the file: looked for before the next try.
            checkTail_ = true;
            // Those lines are ours, and count as written once the rest follows.
            std::size_t through = bytes.size();  // past the header or line end before the lines
            for (std::size_t i = there; i < n; ++i) through -= lines[i].size();
            std::size_t whole = 0;
            for (std::size_t i = there; i < n && through + lines[i].size() <= written; ++i, ++whole)
                through += lines[i].size();
            appendedEarly_ = std::min(there, appendedEarly_) + whole;
            forwardFault_ = appended.fault == RecordFault::None ? RecordFault::Other : appended.fault;
            forwardError_ = appended.systemError;
            return false;
        }
    }

    // In the folder and flushed: only now out of the spool.
    std::uint64_t lost = 0;
    for (std::size_t i = 0; i < n; ++i) {
        if (noPicture[i] && at(i).parsed && !at(i).record.picture.empty()) ++lost;
        if (at(i).parsed && !at(i).record.computer.empty()) lastComputer_ = at(i).record.computer;
    }
    const At end = batch.back();
    const bool lastWhole = end.index + 1 == read_[end.file].records.size();
    const std::size_t whole = end.file + (lastWhole ? 1 : 0);
    std::size_t wholeRecords = 0;
    std::uint64_t wholeBytes = 0;
    // The checkpoint before the deletions: a file left behind by a failed
    // deletion is then never forwarded again, however much the day file grew.
    if (whole > 0)
        storage_.writeWhole(settings.spool + "/" + kForwardedName, std::to_string(read_[whole - 1].entry.sequence));
    std::vector<std::string> undeleted;
    for (std::size_t f = 0; f < whole; ++f) {
        const std::string name = spoolFileName(read_[f].entry.sequence, read_[f].entry.records);
        if (!storage_.removeFile(settings.spool + "/" + name).ok()) undeleted.push_back(name);
        wholeRecords += read_[f].entry.records;
        wholeBytes += read_[f].entry.bytes;
    }
    read_.erase(read_.begin(), read_.begin() + std::ptrdiff_t(whole));
    std::lock_guard<std::mutex> lock(mutex_);
    spooled_.erase(spooled_.begin(), spooled_.begin() + std::ptrdiff_t(whole));
    spooledRecords_ -= wholeRecords;
    spooledBytes_ -= wholeBytes;
    headDone_ = lastWhole ? 0 : end.index + 1;
    // Appends go in order: past a line that was not there, none is.
    if (there < n) checkTail_ = false;
    undeleted_.insert(undeleted_.end(), undeleted.begin(), undeleted.end());
    status_.written += n - there + std::min(there, appendedEarly_);
    appendedEarly_ = 0;
    status_.picturesLost += lost + unnamedPictures;
    if (spoolFaultByForwarder_) {
        spoolFault_ = RecordFault::None;
        spoolFaultByForwarder_ = false;
    }
    if (lost > 0) {
        forwardFault_ = pictureFault.fault == RecordFault::None ? RecordFault::Other : pictureFault.fault;
        forwardError_ = pictureFault.systemError;
    } else {
        forwardFault_ = RecordFault::None;
        forwardError_ = 0;
    }
    return true;
}

void Recorder::prune(const RecordSettings& settings, const RecordTime& today) {
    const std::string computer = settings.computer.empty() ? lastComputer_ : settings.computer;
    std::int64_t todayNumber = 0;
    // Without the station's name its pictures cannot be told; the first record brings it.
    if (computer.empty() || !recordDayNumber(today.year, today.month, today.day, todayNumber)) return;
    prunedDate_ = recordDateText(today);
    prunedFolder_ = settings.folder;
    const std::string safe = fileSafeComputerName(computer);
    const std::string root = settings.folder + "/pictures";
    std::vector<FolderEntry> days;
    if (!storage_.list(root, days).ok()) return;
    for (const FolderEntry& day : days) {
        std::int64_t dayNumber = 0;
        if (!day.folder || !dateOfFolderName(day.name, dayNumber)) continue;
        if (todayNumber - dayNumber <= settings.keepDays) continue;
        const std::string dayFolder = root + "/" + day.name;
        std::vector<FolderEntry> files;
        if (!storage_.list(dayFolder, files).ok()) continue;
        std::size_t left = files.size();
        for (const FolderEntry& file : files) {
            if (file.folder || !isOwnPictureName(file.name, safe, day.name)) continue;
            if (storage_.removeFile(dayFolder + "/" + file.name).ok()) --left;
        }
        if (left == 0) {
            storage_.removeEmptyFolder(dayFolder);
            if (readyDayFolder_ == dayFolder) readyDayFolder_.clear();
        }
    }
}

RecordFault recordFaultFromWindowsError(std::uint32_t error) {
    switch (error) {
    case 0: return RecordFault::None;
    case 2:     // ERROR_FILE_NOT_FOUND
    case 3:     // ERROR_PATH_NOT_FOUND
    case 15:    // ERROR_INVALID_DRIVE
    case 21:    // ERROR_NOT_READY (a card or stick taken out)
    case 51:    // ERROR_REM_NOT_LIST
    case 53:    // ERROR_BAD_NETPATH
    case 59:    // ERROR_UNEXP_NET_ERR
    case 64:    // ERROR_NETNAME_DELETED
    case 67:    // ERROR_BAD_NET_NAME
    case 1203:  // ERROR_NO_NET_OR_BAD_PATH
    case 1222:  // ERROR_NO_NETWORK
    case 1231:  // ERROR_NETWORK_UNREACHABLE
        return RecordFault::FolderMissing;
    case 32:  // ERROR_SHARING_VIOLATION (Excel holds the file)
    case 33:  // ERROR_LOCK_VIOLATION
        return RecordFault::FileInUse;
    case 19:  // ERROR_WRITE_PROTECT
        return RecordFault::ReadOnly;
    case 5:     // ERROR_ACCESS_DENIED
    case 65:    // ERROR_NETWORK_ACCESS_DENIED
    case 1314:  // ERROR_PRIVILEGE_NOT_HELD
        return RecordFault::NoPermission;
    case 39:    // ERROR_HANDLE_DISK_FULL
    case 112:   // ERROR_DISK_FULL
    case 1295:  // ERROR_DISK_QUOTA_EXCEEDED
        return RecordFault::DiskFull;
    default: return RecordFault::Other;
    }
}
