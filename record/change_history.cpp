/*
 * Records changes as CSV lines and gets them into a history file per computer, by way of a journal
 * in the spool folder. Adding writes the picture and the line to the spool, the line prefixed with
 * its target folder, so the caller does not wait for that folder. A worker thread, not started in
 * stepped mode, copies pictures and lines on. The mutex guards paths, progress and status but is
 * free during work on the target. Progress moves on after a whole pass succeeds, so a failed pass
 * is repeated, and lines found at the end of the history file are skipped.
 */
#include "record/change_history.h"

#include <chrono>
#include <cstdio>
#include <set>

#include "record/record_picture.h"

namespace {

const char* const kColumns[] = {"日時", "端末", "ユーザー", "操作元", "変更", "変更前", "変更後", "画像"};
constexpr std::size_t kColumnCount = sizeof kColumns / sizeof kColumns[0];
const char* const kByStation = "操作者";
const char* const kByPlc = "PLC";
constexpr std::size_t kTailBytes = 256u << 10;

// Splits a CSV line (without its line end); false on a broken quote.
bool splitLine(const std::string& line, std::vector<std::string>& fields) {
    fields.assign(1, std::string());
    for (std::size_t i = 0; i < line.size();) {
        // A quote opens a quoted field just at its start. In x,"a,""b""" the comma inside belongs
        // to the field and each doubled quote becomes one, giving x and a,"b".
        if (line[i] == '"' && fields.back().empty()) {
            ++i;
            for (;;) {
                if (i >= line.size()) return false;
                if (line[i] == '"') {
                    if (i + 1 < line.size() && line[i + 1] == '"') {
                        fields.back() += '"';
                        i += 2;
                        continue;
                    }
                    ++i;
                    break;
                }
                fields.back() += line[i++];
            }
            if (i < line.size() && line[i] != ',') return false;
            continue;
        }
        if (line[i] == ',') fields.emplace_back();
        else fields.back() += line[i];
        ++i;
    }
    return true;
}

std::string slashed(std::string path) {
    for (char& c : path)
        if (c == '\\') c = '/';
    return path;
}

std::string baseName(const std::string& path) {
    const std::size_t cut = path.find_last_of("\\/");
    return cut == std::string::npos ? path : path.substr(cut + 1);
}

}  // namespace

std::string changeHistoryHeader() {
    std::string header = "\xEF\xBB\xBF";
    for (std::size_t i = 0; i < kColumnCount; ++i) header += (i ? "," : "") + std::string(kColumns[i]);
    return header + "\r\n";
}

std::string changeLine(const ChangeEntry& e) {
    return recordTimeText(e.time) + "," + csvField(e.computer) + "," + csvField(e.user) + "," +
           (e.byPlc ? kByPlc : kByStation) + "," + csvField(e.what) + "," + csvField(e.before) + "," +
           csvField(e.after) + "," + csvField(e.picture) + "\r\n";
}

// Takes a line with or without its line end and changes e only on success. The fields are read in
// the order changeLine writes them. The header row is refused, at the latest because its fourth
// column names neither source.
bool parseChangeLine(const std::string& text, ChangeEntry& e) {
    std::string line = text;
    if (line.size() >= 2 && line.compare(line.size() - 2, 2, "\r\n") == 0) line.resize(line.size() - 2);
    std::vector<std::string> f;
    if (!splitLine(line, f) || f.size() != kColumnCount) return false;
    ChangeEntry parsed;
    if (!parseRecordTime(f[0], parsed.time)) return false;
    if (f[3] != kByStation && f[3] != kByPlc) return false;
    parsed.computer = f[1];
    parsed.user = f[2];
    parsed.byPlc = f[3] == kByPlc;
    parsed.what = f[4];
    parsed.before = f[5];
    parsed.after = f[6];
    parsed.picture = f[7];
    e = parsed;
    return true;
}

std::string changeHistoryFileName(const std::string& computer) {
    return "変更履歴_" + fileSafeComputerName(computer) + ".csv";
}

// At 09:05:07.042 the stamp is 090507042. The backslashes are part of the text in the history;
// baseName and slashed turn it into paths for the storage.
std::string changePictureName(const RecordTime& t, const std::string& computer) {
    char stamp[32];
    std::snprintf(stamp, sizeof stamp, "%02d%02d%02d%03d", int(t.hour), int(t.minute), int(t.second),
                  int(t.millisecond));
    return "pictures\\models\\" + fileSafeComputerName(computer) + "_" + recordDateText(t) + "_" + stamp +
           "_model.bmp";
}

ChangeHistory::ChangeHistory(RecordStorage& storage, bool stepped) : storage_(storage), stepped_(stepped) {
    if (!stepped_) worker_ = std::thread([this] { loop(); });
}

ChangeHistory::~ChangeHistory() {
    {
        // Set under the mutex, so the change cannot slip between the worker's check of stopping_
        // and its wait.
        std::lock_guard<std::mutex> guard(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    if (worker_.joinable()) worker_.join();
}

// Unlike the destructor this does not wait. The detached worker still uses the members, so the
// object must stay alive until the process ends.
void ChangeHistory::stopAtExit() {
    {
        std::lock_guard<std::mutex> guard(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    // A worker inside a file call on a hung share is left behind; the
    // process ends next and the journal keeps the rest.
    if (worker_.joinable()) worker_.detach();
}

void ChangeHistory::configure(const std::string& spool, const std::string& folder) {
    {
        std::lock_guard<std::mutex> guard(mutex_);
        // forwarded_ is an offset into the journal of one spool folder and means nothing in
        // another.
        if (spool != spool_) forwarded_ = 0;
        spool_ = spool;
        folder_ = folder;
    }
    wake_.notify_all();
}

bool ChangeHistory::add(ChangeEntry entry, const FrameBuffer* picture) {
    // Held until the journal has the line. Otherwise the clean-up at the end of forwardOnce could
    // remove the journal or the new picture in between.
    std::unique_lock<std::mutex> guard(mutex_);
    if (spool_.empty() || folder_.empty()) return false;
    if (!storage_.makeFolders(spool_).ok()) return false;
    if (picture != nullptr && picture->pixels != nullptr) {
        entry.picture = changePictureName(entry.time, entry.computer);
        const std::string folder = spool_ + "/" + kPictureFolder;
        if (!storage_.makeFolders(folder).ok() ||
            !storage_.writeWhole(folder + "/" + baseName(entry.picture), encodeFrameBmp(*picture)).ok())
            entry.picture.clear();  // the line is kept without it
    }
    const std::string journal = spool_ + "/" + kJournalName;
    std::uint64_t size = 0;
    char last = '\n';
    if (!storage_.fileEnd(journal, size, last).ok()) return false;
    // A line torn by a kill is ended, so the new one stands on its own.
    std::string bytes = size > 0 && last != '\n' ? "\r\n" : "";
    // The journal says where each line goes: a line stays bound for the
    // folder in use when it was made, whatever the folder is later.
    bytes += csvField(folder_) + "," + changeLine(entry);
    std::size_t written = 0;
    if (!storage_.append(journal, bytes, written).ok()) return false;
    ++status_.waiting;
    guard.unlock();
    wake_.notify_all();
    return true;
}

ChangeHistoryStatus ChangeHistory::status() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return status_;
}

// Returns true when there is nothing left to forward, false after a failure or when more remains;
// loop waits longer after true.
bool ChangeHistory::forwardOnce() {
    std::string spool, journalBytes;
    std::uint64_t from = 0;
    {
        std::lock_guard<std::mutex> guard(mutex_);
        spool = spool_;
        from = forwarded_;
        if (spool.empty()) return true;
        // Read under the mutex so that no line being appended by add is seen half written.
        const StorageResult read = storage_.readWhole(spool + "/" + kJournalName, journalBytes);
        if (!read.ok()) journalBytes.clear();
    }
    const std::string journal = spool + "/" + kJournalName;
    if (journalBytes.size() < from) from = 0;  // another journal since
    const std::size_t end = journalBytes.rfind('\n');
    std::vector<std::string> lines;
    std::vector<ChangeEntry> entries;
    std::vector<std::string> folders;
    std::uint64_t upTo = from;
    if (end != std::string::npos && end + 1 > from) {
        // Just complete lines count: in a journal of A\r\nB the end is 2, upTo is 3, and B waits
        // for its line end.
        upTo = end + 1;
        for (std::size_t at = std::size_t(from); at < upTo;) {
            const std::size_t nl = journalBytes.find('\n', at);
            std::string line = journalBytes.substr(at, nl + 1 - at);
            at = nl + 1;
            // "<folder>,<history line>"; torn halves of lines a kill cut are left behind.
            std::vector<std::string> f;
            if (line.size() >= 2 && line.compare(line.size() - 2, 2, "\r\n") == 0) line.resize(line.size() - 2);
            if (!splitLine(line, f) || f.size() != kColumnCount + 1 || f[0].empty()) continue;
            ChangeEntry e;
            // Cut from the original bytes instead of built again, so it can be matched exactly
            // against the file. A folder written as "a,b" takes 5 characters with its quotes, and
            // the history line starts at index 6.
            const std::string historyLine = line.substr(csvField(f[0]).size() + 1) + "\r\n";
            if (!parseChangeLine(historyLine, e)) continue;
            lines.push_back(historyLine);
            entries.push_back(e);
            folders.push_back(f[0]);
        }
    }
    // Leaves forwarded_ alone, so the next pass starts from the same line again.
    const auto fail = [&](const StorageResult& r) {
        std::lock_guard<std::mutex> guard(mutex_);
        status_.fault = r.fault;
        status_.systemError = r.systemError;
        status_.waiting = lines.size();
        return false;
    };
    // Pictures first, so no line names a picture that is not there.
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const ChangeEntry& e = entries[i];
        if (e.picture.empty()) continue;
        std::string bmp;
        if (!storage_.readWhole(spool + "/" + kPictureFolder + "/" + baseName(e.picture), bmp).ok()) continue;
        const std::string target = folders[i] + "/" + slashed(e.picture);
        const StorageResult made = storage_.makeFolders(target.substr(0, target.rfind('/')));
        if (!made.ok()) return fail(made);
        const StorageResult put = storage_.writeWhole(target, bmp);
        if (!put.ok()) return fail(put);
    }
    // Lines in runs that go to the same file (one per station and folder).
    for (std::size_t i = 0; i < lines.size();) {
        const std::string& folder = folders[i];
        const std::string file = folder + "/" + changeHistoryFileName(entries[i].computer);
        std::size_t j = i;
        while (j < lines.size() && entries[j].computer == entries[i].computer && folders[j] == folder) ++j;
        // Made first: a folder not there yet (a records folder before its
        // first record) holds no file to read the end of.
        const StorageResult folderMade = storage_.makeFolders(folder);
        if (!folderMade.ok()) return fail(folderMade);
        std::string tail;
        // An earlier pass may have appended lines and failed later. These are found in the tail
        // and skipped. A last piece without its line end is not counted as present, so a line cut
        // short is written again in full.
        const StorageResult read = storage_.readTail(file, kTailBytes, tail);
        if (!read.ok()) return fail(read);
        std::set<std::string> present;
        for (std::size_t at = 0; at < tail.size();) {
            std::size_t nl = tail.find('\n', at);
            if (nl == std::string::npos) break;
            present.insert(tail.substr(at, nl + 1 - at));
            at = nl + 1;
        }
        std::string text;
        for (std::size_t k = i; k < j; ++k)
            if (!present.count(lines[k])) text += lines[k];
        if (!text.empty()) {
            // A new file gets the header first; one that ends inside a line gets that line ended,
            // so the new text starts on its own line.
            std::uint64_t size = 0;
            char last = '\n';
            const StorageResult endSeen = storage_.fileEnd(file, size, last);
            if (!endSeen.ok()) return fail(endSeen);
            if (size == 0) text = changeHistoryHeader() + text;
            else if (last != '\n') text = "\r\n" + text;
            std::size_t written = 0;
            const StorageResult put = storage_.append(file, text, written);
            if (!put.ok()) return fail(put);
        }
        i = j;
    }
    std::lock_guard<std::mutex> guard(mutex_);
    // configure has changed the spool meanwhile: upTo belongs to the old journal and must not be
    // stored for the new one.
    if (spool != spool_) return false;
    forwarded_ = upTo;
    status_.fault = RecordFault::None;
    status_.systemError = 0;
    // Caught up and nothing added meanwhile: the journal and its pictures go.
    std::uint64_t size = 0;
    char last = 0;
    // The size is checked and the journal removed under the mutex, so add cannot slip a line in
    // between. With the journal gone, forwarded_ goes back to 0 to match the next one.
    if (storage_.fileEnd(journal, size, last).ok() && size == forwarded_) {
        if (size > 0 && storage_.removeFile(journal).ok()) forwarded_ = 0;
        std::vector<FolderEntry> pictures;
        if (storage_.list(spool + "/" + kPictureFolder, pictures).ok())
            for (const FolderEntry& p : pictures)
                if (!p.folder) storage_.removeFile(spool + "/" + kPictureFolder + "/" + p.name);
        status_.waiting = 0;
        return true;
    }
    return false;
}

void ChangeHistory::loop() {
    std::unique_lock<std::mutex> guard(mutex_);
    while (!stopping_) {
        guard.unlock();
        const bool done = forwardOnce();
        guard.lock();
        // Checked again before waiting, since a stop during the pass has already sent its wake-up
        // and the wait would otherwise run its full time.
        if (stopping_) break;
        wake_.wait_for(guard, std::chrono::milliseconds(done ? 2000 : 500));
    }
}
