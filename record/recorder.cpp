#include "record/recorder.h"

#include <algorithm>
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

void Recorder::start(const RecordSettings& settings) {
    std::lock_guard<std::mutex> lock(mutex_);
    settings_ = settings;
    settings_.folder = folderPath(settings.folder);
    if (settings.enabled && !running_) {
        running_ = true;
        workerExited_ = false;
        stopping_ = false;
        if (threading_ == RecorderThreading::Worker) worker_ = std::thread(&Recorder::workerLoop, this);
    }
    wake_.notify_all();
}

void Recorder::beginStopLocked(std::uint32_t drainMs) {
    stopping_ = true;
    drainEnd_ = Clock::now() + std::chrono::milliseconds(drainMs);
    wake_.notify_all();
}

void Recorder::stop(std::uint32_t drainMs) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!running_) return;
        beginStopLocked(drainMs);
    }
    if (worker_.joinable()) {
        worker_.join();
    } else {
        // Stepped: the same drain on this thread, without waiting out faults.
        while (Clock::now() < drainEnd_ && runOnce() == 0) {
        }
    }
    std::lock_guard<std::mutex> lock(mutex_);
    status_.dropped += waitingRecords_;
    queue_.clear();
    pending_.clear();
    waitingRecords_ = 0;
    waitingBytes_ = 0;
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
        if (!running_ || stopping_ || !settings_.enabled || waitingRecords_ >= limits_.records) {
            noteDropLocked();
            return false;
        }
    }
    Item item;
    record.picture.clear();
    bool tooBig = false;
    if (frame != nullptr && frame->pixels != nullptr && frame->width > 0 && frame->height > 0 &&
        wantsPicture(record.verdict)) {
        // The copy is made before taking the lock: the worker never waits on it.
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
    if (!running_ || stopping_ || !settings_.enabled || waitingRecords_ >= limits_.records) {
        noteDropLocked();
        return false;
    }
    if (tooBig) ++status_.picturesLost;
    if (!item.pixels.empty() && waitingBytes_ + item.pixels.size() > limits_.pictureBytes) {
        // The line matters more than the picture: it goes without one.
        item.pixels = std::vector<std::uint8_t>();
        item.record.picture.clear();
        ++status_.picturesLost;
    }
    ++waitingRecords_;
    waitingBytes_ += item.pixels.size();
    queue_.push_back(std::move(item));
    wake_.notify_all();
    return true;
}

void Recorder::noteDropLocked() {
    ++status_.dropped;
    // A fault that stops the writing is the cause and stays the one shown.
    if (running_ && !stopping_ && settings_.enabled && status_.fault == RecordFault::None) {
        status_.fault = RecordFault::QueueFull;
        status_.systemError = 0;
    }
}

RecorderStatus Recorder::status() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return status_;
}

void Recorder::noteFault(const StorageResult& result) {
    std::lock_guard<std::mutex> lock(mutex_);
    status_.fault = result.fault == RecordFault::None ? RecordFault::Other : result.fault;
    status_.systemError = result.systemError;
}

void Recorder::workerLoop() {
    std::uint32_t wait = 0;
    for (;;) {
        {
            std::unique_lock<std::mutex> lock(mutex_);
            if (stopping_ && ((queue_.empty() && pending_.empty()) || Clock::now() >= drainEnd_)) break;
            if (wait > 0) {
                Clock::time_point until = Clock::now() + std::chrono::milliseconds(wait);
                if (stopping_) until = std::min(until, drainEnd_);
                // After a fault new records wait for the next attempt.
                const bool retrying = wait == kRetryMs;
                const bool wasStopping = stopping_;
                wake_.wait_until(lock, until,
                                 [&] { return stopping_ != wasStopping || (!retrying && !queue_.empty()); });
                wait = 0;
                continue;
            }
        }
        wait = runOnce();
    }
    std::lock_guard<std::mutex> lock(mutex_);
    workerExited_ = true;
    exited_.notify_all();
}

void Recorder::stopAtExit(std::uint32_t drainMs) {
    // Stepped: nothing can hang on another thread.
    if (!worker_.joinable()) {
        stop(drainMs);
        return;
    }
    std::unique_lock<std::mutex> lock(mutex_);
    if (!running_) return;
    beginStopLocked(drainMs);
    // The worker may be inside a file call on a share that no longer
    // answers; the process is about to end, so it is not waited for past
    // the drain (and a little for a call that is just finishing).
    const bool exited = exited_.wait_until(lock, drainEnd_ + std::chrono::milliseconds(200), [&] { return workerExited_; });
    lock.unlock();
    if (exited) {
        stop(0);
    } else {
        worker_.detach();
    }
}

std::uint32_t Recorder::runOnce() {
    RecordSettings settings;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        settings = settings_;
        for (Item& item : queue_) pending_.push_back(std::move(item));
        queue_.clear();
    }
    if (!settings.enabled && pending_.empty()) return kIdleMs;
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
    if (settings.keepDays > 0) {
        const RecordTime today = storage_.now();
        const std::string date = recordDateText(today);
        if (date != prunedDate_ || settings.folder != prunedFolder_) prune(settings, today);
    }
    if (pending_.empty()) {
        std::lock_guard<std::mutex> lock(mutex_);
        // Nothing waits: a queue that was full has room again.
        if (status_.fault == RecordFault::QueueFull) status_.fault = RecordFault::None;
        return kIdleMs;
    }
    std::size_t count = 0;
    if (!writeBatch(settings, count)) {
        readyFolder_.clear();
        return kRetryMs;
    }
    return pending_.empty() ? kIdleMs : 0;
}

bool Recorder::writeBatch(const RecordSettings& settings, std::size_t& count) {
    const InspectionRecord& first = pending_.front().record;
    const std::string path = settings.folder + "/" + recordFileName(first.time, first.computer);
    std::size_t n = 1;
    while (n < pending_.size() && n < kBatchRecords &&
           recordFileName(pending_[n].record.time, pending_[n].record.computer) ==
               recordFileName(first.time, first.computer))
        ++n;

    // Pictures first, so that no line names a picture that is not there.
    std::vector<bool> noPicture(n, false);
    StorageResult pictureFault;
    for (std::size_t i = 0; i < n; ++i) {
        Item& item = pending_[i];
        if (item.pixels.empty() || item.pictureDone) continue;
        const std::string dayFolder = settings.folder + "/pictures/" + recordDateText(item.record.time);
        const bool madeNow = readyDayFolder_ != dayFolder;
        StorageResult r;
        if (madeNow) r = storage_.makeFolders(dayFolder);
        const FrameBuffer frame{item.pixels.data(), item.width, item.height};
        const std::string picturePath = underFolder(settings.folder, item.record.picture);
        if (r.ok()) {
            readyDayFolder_ = dayFolder;
            r = storage_.writeWhole(picturePath, encodeFrameBmp(frame));
        }
        if (r.fault == RecordFault::FolderMissing && !madeNow) {
            // Someone removed the day's folder (pruning by hand): made again once.
            r = storage_.makeFolders(dayFolder);
            if (r.ok()) r = storage_.writeWhole(picturePath, encodeFrameBmp(frame));
        }
        if (r.ok()) {
            item.pictureDone = true;
        } else {
            noPicture[i] = true;
            pictureFault = r;
            readyDayFolder_.clear();
        }
    }

    // Looked at before every append: someone may have deleted the file (or the
    // folder, which a picture above may just have made again) meanwhile.
    std::string bytes;
    std::uint64_t size = 0;
    char last = '\n';
    const StorageResult end = storage_.fileEnd(path, size, last);
    if (!end.ok()) {
        noteFault(end);
        return false;
    }
    if (size == 0)
        bytes = recordFileHeader();
    else if (last != '\n')
        bytes = "\r\n";  // a kill tore the last line: it stays a line of its own, which readers skip
    std::vector<std::size_t> lineEnds(n);
    for (std::size_t i = 0; i < n; ++i) {
        if (noPicture[i]) {
            InspectionRecord without = pending_[i].record;
            without.picture.clear();
            bytes += recordLine(without);
        } else {
            bytes += recordLine(pending_[i].record);
        }
        lineEnds[i] = bytes.size();
    }
    std::size_t written = 0;
    const StorageResult appended = storage_.append(path, bytes, written);
    count = appended.ok() ? n : std::size_t(std::upper_bound(lineEnds.begin(), lineEnds.end(), written) -
                                            lineEnds.begin());

    std::uint64_t lost = 0;
    std::size_t freed = 0;
    for (std::size_t i = 0; i < count; ++i) {
        if (noPicture[i]) ++lost;
        freed += pending_.front().pixels.size();
        if (!pending_.front().record.computer.empty()) lastComputer_ = pending_.front().record.computer;
        pending_.pop_front();
    }
    std::lock_guard<std::mutex> lock(mutex_);
    waitingRecords_ -= count;
    waitingBytes_ -= freed;
    status_.written += count;
    status_.picturesLost += lost;
    if (!appended.ok()) {
        status_.fault = appended.fault == RecordFault::None ? RecordFault::Other : appended.fault;
        status_.systemError = appended.systemError;
        return false;
    }
    if (lost > 0) {
        status_.fault = pictureFault.fault == RecordFault::None ? RecordFault::Other : pictureFault.fault;
        status_.systemError = pictureFault.systemError;
    } else {
        status_.fault = RecordFault::None;
        status_.systemError = 0;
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
