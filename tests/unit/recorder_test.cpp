// The recorder's worker stepped by hand over an in-memory storage and clock.
#include "record/recorder.h"

#include <algorithm>
#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include <gtest/gtest.h>

#include "record/record_picture.h"
#include "tools/probe/bmp.h"

namespace {

// The fake tells the network share from the station's own disk by path prefix alone. Anything
// under "/share" disappears while shareUp is false, while the spool under "/station" stays
// reachable, which is the split the outage tests rely on.
const char kFolder[] = "/share/line1/records";
const char kSpool[] = "/station/record-spool";

// Folders must exist before files go into them; the whole share can drop
// away (the station's own disk stays); each step can be made to fail;
// another program can hold a file as Excel does (others may read it only).
class FakeStorage : public RecordStorage {
public:
    // Switching this off hides the share without emptying it: folders and files keep their entries
    // and are back as they were when it is switched on. shareReturnsEmpty() models the harsher
    // case where the contents are gone too.
    bool shareUp = true;
    // Paths listed here refuse append() but can still be read through fileEnd(), readTail() and
    // readWhole(), since others may read a held file.
    std::set<std::string> held;
    RecordFault spoolFault = RecordFault::None;
    RecordFault appendFault = RecordFault::None;
    // It works together with appendFault. With a fault set and npos here, append() fails before
    // writing a byte; with a number here, that many bytes land first and then the fault is
    // returned.
    std::size_t appendLimit = std::string::npos;  // bytes an append gets through before failing
    RecordFault pictureFault = RecordFault::None;
    // This is the clock now() returns. It stands still until a test assigns it, so a change of
    // date happens exactly between two chosen passes.
    RecordTime today{2026, 12, 14, 10, 0, 0, 0};
    // Just the two roots exist at the start. The records folder and the spool folder have to be
    // created through makeFolders() before a file can go into them.
    std::set<std::string> folders{"/share", "/station"};
    std::map<std::string, std::string> files;
    // A log of calls in order, each entry a verb, a space and a path. Tests match on the verb and
    // on positions, so the prefixes are part of the contract. fileEnd(), list() and the lock calls
    // leave no entry.
    std::vector<std::string> steps;
    std::function<void()> afterAppend;  // a kill test takes its snapshot here
    std::set<std::string> undeletable;  // files a virus scanner holds open
    // The spool locks held, by path; a copy of the storage (a kill's snapshot) holds none.
    struct Locks {
        // The map goes from lock number to path, so unlocking needs the number alone, while
        // lockFile() searches the values to find out whether a path is taken.
        std::map<std::uint64_t, std::string> held;
        // Numbering starts at 1 because lockFile() hands out 0 when it gives no lock.
        std::uint64_t next = 1;
        // Declaring the copy constructor below suppresses the implicit default constructor, so it
        // has to be asked for here.
        Locks() = default;
        // The source is ignored on purpose: FakeStorage's implicit copy uses this constructor, and
        // a lock carried over would shut the next recorder out of a spool whose owner is dead.
        Locks(const Locks&) {}
        // Assignment drops the locks held on the left side as well and leaves its counter running,
        // so a number given out before the assignment is not given out again.
        Locks& operator=(const Locks&) {
            held.clear();
            return *this;
        }
    };
    Locks locks;

    StorageResult makeFolders(const std::string& path) override {
        // The step is logged before any check, so refused attempts show up in the log too.
        // append(), writeWhole(), readWhole(), readTail() and removeFile() do the same.
        steps.push_back("folder " + path);
        if (onShare(path) && !shareUp) return {RecordFault::FolderMissing, 53};
        // Adds every parent on the way down. The search starts at 1 to skip the leading slash, so
        // "/share/line1/records" adds "/share" and "/share/line1" here, and the full path after
        // the loop.
        for (std::size_t slash = path.find('/', 1); slash != std::string::npos; slash = path.find('/', slash + 1))
            folders.insert(path.substr(0, slash));
        folders.insert(path);
        return {};
    }
    // An absent file and an empty one look alike: success with size 0 and last left untouched. A
    // caller may read last only when size is above 0.
    StorageResult fileEnd(const std::string& path, std::uint64_t& size, char& last) override {
        size = 0;
        if (!folderOf(path)) return {RecordFault::FolderMissing, 3};
        const auto it = files.find(path);
        if (it != files.end() && !it->second.empty()) {
            size = it->second.size();
            last = it->second.back();
        }
        return {};
    }
    StorageResult append(const std::string& path, const std::string& bytes, std::size_t& written) override {
        steps.push_back("append " + path);
        written = 0;
        // Appending does not create folders. This is what forces the recorder to make its folder
        // again after it has vanished.
        if (!folderOf(path)) return {RecordFault::FolderMissing, 3};
        if (held.count(path)) return {RecordFault::FileInUse, 32};
        // The outright failure applies when no limit is set. With a limit the call goes on, so
        // that part of the bytes gets through before the fault is reported.
        if (appendFault != RecordFault::None && appendLimit == std::string::npos) return {appendFault, 112};
        // An unset limit is npos, the largest size, so min() then yields the whole length.
        written = std::min(bytes.size(), appendLimit);
        files[path] += bytes.substr(0, written);
        // Called when the bytes are in the file but the caller has not been told yet. A snapshot
        // taken here therefore shows a file with new lines and a spool that still holds the same
        // records.
        if (afterAppend) afterAppend();
        // A test that sets a limit has to set appendFault as well, because the fault of a short
        // write comes from there.
        if (written < bytes.size()) return {appendFault, 112};
        return {};
    }
    StorageResult writeWhole(const std::string& path, const std::string& bytes) override {
        // The path decides what the write stands for: off the share it is a spool file, on the
        // share a picture. That lets spoolFault and pictureFault fail one kind while the other
        // goes on working.
        const bool spooling = !onShare(path);
        steps.push_back((spooling ? "spool " : "picture ") + path);
        if (!folderOf(path)) return {RecordFault::FolderMissing, 3};
        if (!spooling && pictureFault != RecordFault::None) return {pictureFault, 112};
        if (spooling && spoolFault != RecordFault::None) return {spoolFault, 112};
        // Replaces earlier content whole, with no partial state, unlike append(). The held set is
        // not consulted here, so pictures can still be written while the day's file is held.
        files[path] = bytes;
        return {};
    }
    StorageResult readWhole(const std::string& path, std::string& bytes) override {
        steps.push_back("read " + path);
        // The count() test comes before files[path] because operator[] would create an empty file
        // for an unknown path.
        if (!folderOf(path) || !files.count(path)) return {RecordFault::FolderMissing, 2};
        bytes = files[path];
        return {};
    }
    StorageResult readTail(const std::string& path, std::size_t maxBytes, std::string& tail) override {
        steps.push_back("tail " + path);
        tail.clear();
        if (!folderOf(path)) return {RecordFault::FolderMissing, 3};
        const auto it = files.find(path);
        // Clamping maxBytes to the size keeps the start position from going below zero. For a
        // 10-byte file, a maxBytes of 4 starts at 6 and a maxBytes of 50 starts at 0. An absent
        // file succeeds with an empty tail.
        if (it != files.end()) tail = it->second.substr(it->second.size() - std::min(maxBytes, it->second.size()));
        return {};
    }
    StorageResult list(const std::string& folder, std::vector<FolderEntry>& entries) override {
        entries.clear();
        if ((onShare(folder) && !shareUp) || !folders.count(folder)) return {RecordFault::FolderMissing, 3};
        // Entries are direct children: the path must begin with the folder and a slash, and have
        // no further slash after that. "/share/line1" is thus listed under "/share", but
        // "/share/line1/records" is not.
        for (const std::string& f : folders)
            if (f.size() > folder.size() && f.compare(0, folder.size() + 1, folder + "/") == 0 &&
                f.find('/', folder.size() + 1) == std::string::npos)
                entries.push_back({f.substr(folder.size() + 1), true});
        // Files follow the folders and carry their size. Both containers are sorted, so each group
        // comes out in name order.
        for (const auto& f : files)
            if (f.first.compare(0, folder.size() + 1, folder + "/") == 0 &&
                f.first.find('/', folder.size() + 1) == std::string::npos)
                entries.push_back({f.first.substr(folder.size() + 1), false, f.second.size()});
        return {};
    }
    StorageResult removeFile(const std::string& path) override {
        steps.push_back("delete " + path);
        // Refused before the erase, so the file and its content stay as they were.
        if (undeletable.count(path)) return {RecordFault::FileInUse, 32};
        // erase() returns how many entries it removed, 0 or 1, which tells a real deletion from a
        // file that was not there.
        return files.erase(path) ? StorageResult{} : StorageResult{RecordFault::FolderMissing, 2};
    }
    StorageResult removeEmptyFolder(const std::string& path) override {
        std::vector<FolderEntry> entries;
        list(path, entries);
        // A folder with anything left in it is refused. The pruning test relies on this to keep
        // day folders that still hold other files. The step is logged after this check, so "rmdir"
        // entries stand for folders really removed.
        if (!entries.empty()) return {RecordFault::Other, 145};
        steps.push_back("rmdir " + path);
        folders.erase(path);
        return {};
    }
    StorageResult lockFile(const std::string& path, std::uint64_t& lock) override {
        // Cleared first, so that a refused caller is left with 0 and not with an old number.
        lock = 0;
        if (!folderOf(path)) return {RecordFault::FolderMissing, 3};
        // One holder per path: a second request is refused whichever recorder makes it. Two
        // recorders on one FakeStorage therefore behave like two programs on one machine.
        for (const auto& l : locks.held)
            if (l.second == path) return {RecordFault::FileInUse, 32};
        // operator[] creates the lock file empty when it is not there and leaves existing content
        // alone. The file stays after unlocking, since unlockFile() removes just the map entry.
        files[path];
        lock = locks.next++;
        locks.held[lock] = path;
        return {};
    }
    void unlockFile(std::uint64_t lock) override { locks.held.erase(lock); }
    RecordTime now() override { return today; }

    // The share came back, but without what we had made on it.
    void shareReturnsEmpty() {
        shareUp = true;
        // The condition groups as (on the share and not its root) ? erase : step on. The root has
        // to stay, or makeFolders() would not be the one thing needed to recover. erase() returns
        // the next iterator, so the loop does not step twice.
        for (auto it = folders.begin(); it != folders.end();)
            it = onShare(*it) && *it != "/share" ? folders.erase(it) : std::next(it);
        for (auto it = files.begin(); it != files.end();) it = onShare(it->first) ? files.erase(it) : std::next(it);
    }
    // How many records the spool's files hold.
    std::size_t spooledRecords() const {
        // Counts what the files really contain and ignores the number in their names. A file that
        // does not parse adds nothing.
        std::size_t n = 0;
        for (const std::string& name : spoolFiles()) {
            std::vector<SpooledRecord> records;
            if (parseSpoolFile(files.at(name), records)) n += records.size();
        }
        return n;
    }
    // The names of the spool's files, oldest first.
    std::vector<std::string> spoolFiles() const {
        // The map is sorted by path and sequence numbers are padded with zeros to 16 digits, so
        // name order is the order of writing.
        std::vector<std::string> names;
        std::uint64_t sequence = 0;
        std::size_t records = 0;
        // sizeof kSpool includes the terminating zero, which makes it exactly the length of the
        // folder plus its slash: 21 + 1 = 22. The same number is therefore the length of the
        // prefix to compare and the start of the bare name. Lock files and temporaries drop out at
        // spoolFileNameParts().
        for (const auto& f : files)
            if (f.first.compare(0, sizeof kSpool, std::string(kSpool) + "/") == 0 &&
                spoolFileNameParts(f.first.substr(sizeof kSpool), sequence, records))
                names.push_back(f.first);
        return names;
    }

private:
    // The slash in the seven compared characters keeps a sibling such as "/shared" from counting
    // as the share; the root has no such slash and needs its own test.
    static bool onShare(const std::string& path) { return path.compare(0, 7, "/share/") == 0 || path == "/share"; }
    bool folderOf(const std::string& path) {
        // Tests the parent folder, not the file. While the share is down each path on it fails
        // here, even though its folder is still in the set.
        return (shareUp || !onShare(path)) && folders.count(path.substr(0, path.find_last_of('/')));
    }
};

// Fully determined by its arguments, so a test can call it again later to rebuild the exact line
// or picture name it expects.
InspectionRecord recordNo(int count, Verdict verdict = Verdict::Ok) {
    InspectionRecord r;
    // The count becomes seconds and milliseconds: 1500 gives 1 s and 500 ms. Counts below 60000
    // therefore have distinct, increasing times, all on the same day unless a test changes the
    // date.
    r.time = {2026, 12, 14, 10, 0, count / 1000 % 60, count % 1000};
    // Has to equal the computer in settingsWith(), because the day's file name and the station's
    // own picture names are built from it.
    r.computer = "LINE1-PC";
    r.count = count;
    r.mean = 120.5f;
    r.modelHue = 120;
    r.tolerance = 5;
    r.band = {115, 125};
    r.percent = "100%";
    r.verdict = verdict;
    r.region = {1, 2, 3, 4};
    r.frameWidth = 5;
    r.frameHeight = 3;
    r.triggerToVerdictMs = 12.5;
    return r;
}

// The day's file that recordNo() records belong to: the date comes first, then the computer's
// name.
const std::string kFile = std::string(kFolder) + "/20261214_LINE1-PC.csv";

// A 5x3 frame whose bytes depend on the count.
struct Frame {
    // Three bytes a pixel, 45 in all. The queue test's byte limit is worked out from this size.
    explicit Frame(int count) : pixels(5 * 3 * 3) {
        // Narrowing to a byte wraps: count 1500 starts at 10500 mod 256 = 4. Frames of
        // neighbouring counts differ, so a picture saved under the wrong record shows up in the
        // pixel comparison. Counts 256 apart look the same.
        for (std::size_t i = 0; i < pixels.size(); ++i) pixels[i] = std::uint8_t(count * 7 + i);
    }
    // The buffer points into this object's pixels, so the Frame has to be alive while submit()
    // runs. The loops let it go right afterwards, which means the recorder may not rely on the
    // pointer later.
    FrameBuffer buffer() const { return FrameBuffer{pixels.data(), 5, 3}; }
    std::vector<std::uint8_t> pixels;
};

// The defaults turn off both side jobs: no pictures are taken, and 0 kept days means no pruning.
RecordSettings settingsWith(PictureMode pictures = PictureMode::None, std::int32_t keepDays = 0) {
    RecordSettings s;
    s.enabled = true;
    s.folder = kFolder;
    s.pictures = pictures;
    s.keepDays = keepDays;
    s.computer = "LINE1-PC";
    s.spool = kSpool;
    return s;
}

// The counts of the lines that parse, in file order.
std::vector<int> countsIn(const std::string& bytes) {
    std::vector<int> counts;
    std::size_t at = 0;
    while (at < bytes.size()) {
        std::size_t nl = bytes.find('\n', at);
        // A last line without a newline is still looked at; at then becomes size + 1 and ends the
        // loop.
        if (nl == std::string::npos) nl = bytes.size();
        InspectionRecord r;
        // The header and torn pieces do not parse and are passed over, so comparing counts checks
        // records without tying the test to headers or repair bytes. The slice ends before the
        // newline and keeps a carriage return.
        if (parseRecordLine(std::string_view(bytes).substr(at, nl - at), r)) counts.push_back(r.count);
        at = nl + 1;
    }
    return counts;
}

// Both ends are included; a first above last gives an empty list.
std::vector<int> range(int first, int last) {
    std::vector<int> v;
    for (int i = first; i <= last; ++i) v.push_back(i);
    return v;
}

// For tests without the fixture. ASSERT_TRUE needs a void function and leaves just this helper
// when it fails, so the calling test carries on.
void submitFrames(Recorder& recorder, int first, int last) {
    for (int i = first; i <= last; ++i) {
        const Frame frame(i);
        const FrameBuffer buffer = frame.buffer();
        ASSERT_TRUE(recorder.submit(recordNo(i), &buffer)) << i;
    }
}

std::size_t appends(const FakeStorage& storage) {
    std::size_t n = 0;
    // rfind() limited to position 0 is a starts-with test. Steps are logged before the checks, so
    // failed appends are counted as well.
    for (const std::string& s : storage.steps) n += s.rfind("append ", 0) == 0;
    return n;
}

class RecorderTest : public ::testing::Test {
protected:
    // Declared before the recorder, hence built first and destroyed last: the recorder works on
    // this storage for its whole life.
    FakeStorage storage;
    // Stepped means that the test does the worker's part itself: nothing is spooled or forwarded
    // until runOnce() or spoolOnce() is called.
    Recorder recorder{storage, RecorderThreading::Stepped};

    void submitRange(int first, int last, Verdict verdict = Verdict::Ok) {
        for (int i = first; i <= last; ++i) {
            const Frame frame(i);
            const FrameBuffer buffer = frame.buffer();
            ASSERT_TRUE(recorder.submit(recordNo(i, verdict), &buffer)) << i;
        }
    }
    void runUntilIdle() {
        for (int i = 0; i < 100 && recorder.runOnce() == 0; ++i) {
        }
    }
};

TEST_F(RecorderTest, HeaderOnceThenEveryLineInOrder) {
    recorder.start(settingsWith());
    submitRange(1, 3);
    // The return value is how long the worker would wait before its next pass: kIdleMs when there
    // is nothing left to do, kRetryMs after a failure, 0 when more work is ready now.
    EXPECT_EQ(recorder.runOnce(), Recorder::kIdleMs);
    submitRange(4, 5);
    recorder.runOnce();
    std::string expected = recordFileHeader();
    for (int i = 1; i <= 5; ++i) expected += recordLine(recordNo(i));
    // Compares whole bytes and not just counts, so a second header between the two batches would
    // fail here.
    EXPECT_EQ(storage.files[kFile], expected);
    EXPECT_EQ(recorder.status().written, 5u);
    EXPECT_EQ(recorder.status().fault, RecordFault::None);

    // The next start of the program goes on with the same file.
    recorder.stop(0);
    Recorder again(storage, RecorderThreading::Stepped);
    again.start(settingsWith());
    ASSERT_TRUE(again.submit(recordNo(6), nullptr));
    again.runOnce();
    EXPECT_EQ(storage.files[kFile], expected + recordLine(recordNo(6)));
}

TEST_F(RecorderTest, TornLastLineIsEndedBeforeTheNextOne) {
    // "before" is what the recorder finds in the file, "after" what it has to add ahead of its own
    // line. The torn line ends in "1" and needs a line end, the hand-made file ends in a newline
    // and needs nothing, and the empty file needs the header.
    const struct {
        const char* name;
        std::string before;
        std::string after;
    } cases[] = {
        {"torn line", recordFileHeader() + "2026-12-14 09:00:00.000,LINE1", "\r\n"},
        {"whole lines", recordFileHeader() + recordLine(recordNo(0)), ""},
        {"LF only", "hand-made\n", ""},
        {"empty file", "", recordFileHeader()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh storage for each case, so that no spool or day file carries over from the one
        // before.
        FakeStorage s;
        // The file is put in by hand, so its folder must be known too, or the fake would report
        // the folder as absent.
        s.makeFolders(kFolder);
        s.files[kFile] = c.before;
        Recorder r(s, RecorderThreading::Stepped);
        r.start(settingsWith());
        ASSERT_TRUE(r.submit(recordNo(1), nullptr));
        r.runOnce();
        EXPECT_EQ(s.files[kFile], c.before + c.after + recordLine(recordNo(1)));
    }
}

TEST_F(RecorderTest, AFileDeletedMeanwhileStartsAgainWithTheHeader) {
    recorder.start(settingsWith());
    submitRange(1, 1);
    recorder.runOnce();
    // The recorder has already written a header to this file. Remembering that would leave the new
    // file without one, so the choice has to follow the file's state at each append.
    storage.files.erase(kFile);
    submitRange(2, 2);
    recorder.runOnce();
    EXPECT_EQ(storage.files[kFile], recordFileHeader() + recordLine(recordNo(2)));
}

TEST_F(RecorderTest, QueuedRecordsGoInOneFlushedAppendPerFileAndBatch) {
    recorder.start(settingsWith());
    submitRange(1, 5);
    recorder.runOnce();
    // Five submissions cost one append: a pass takes what is queued and sends it together.
    EXPECT_EQ(appends(storage), 1u);
    EXPECT_EQ(countsIn(storage.files[kFile]), range(1, 5));

    // A long queue goes in batches; a new day starts its own file.
    submitRange(6, 6 + int(Recorder::kSpoolFileRecords) + 9);
    InspectionRecord tomorrow = recordNo(1000);
    tomorrow.time.day = 15;
    ASSERT_TRUE(recorder.submit(tomorrow, nullptr));
    // Clears the log so that the count below covers just the long queue.
    storage.steps.clear();
    // 0 asks for another pass at once. Without it a long backlog would move one batch per idle
    // wait.
    EXPECT_EQ(recorder.runOnce(), 0u);
    EXPECT_EQ(recorder.runOnce(), 0u);
    EXPECT_EQ(recorder.runOnce(), Recorder::kIdleMs);
    EXPECT_EQ(appends(storage), 3u);
    EXPECT_EQ(countsIn(storage.files[kFile]), range(1, 6 + int(Recorder::kSpoolFileRecords) + 9));
    EXPECT_EQ(countsIn(storage.files[std::string(kFolder) + "/20261215_LINE1-PC.csv"]), std::vector<int>{1000});
}

TEST(RecorderQueue, WhatDoesNotFitIsDroppedAndCounted) {
    FakeStorage storage;
    RecorderLimits limits;
    limits.records = 3;
    // Two pictures take 90 bytes and fit; a third would make 135. Bytes are limited apart from
    // records, so the third record is still taken, just without its picture.
    limits.pictureBytes = 100;  // two 5x3 frames (45 bytes each)
    Recorder recorder(storage, RecorderThreading::Stepped, limits);
    recorder.start(settingsWith(PictureMode::All));
    const Frame frame(1);
    const FrameBuffer buffer = frame.buffer();
    for (int i = 1; i <= 3; ++i) EXPECT_TRUE(recorder.submit(recordNo(i), &buffer));
    // Refused by the record limit, with three already queued and no pass run. A refused submit()
    // counts as dropped and raises QueueFull at once, before any storage is touched.
    EXPECT_FALSE(recorder.submit(recordNo(4), &buffer));
    EXPECT_FALSE(recorder.submit(recordNo(5), &buffer));
    RecorderStatus s = recorder.status();
    EXPECT_EQ(s.dropped, 2u);
    EXPECT_EQ(s.fault, RecordFault::QueueFull);
    EXPECT_EQ(s.picturesLost, 1u) << "the third picture went over the bytes";

    recorder.runOnce();
    s = recorder.status();
    EXPECT_EQ(s.written, 3u);
    // QueueFull goes away as soon as a pass has made room, while the dropped count stays as a
    // total.
    EXPECT_EQ(s.fault, RecordFault::None);
    EXPECT_EQ(countsIn(storage.files[kFile]), range(1, 3));
    InspectionRecord third;
    // The last occurrence of the dashed date is the start of the last line, because each line
    // begins with its time.
    ASSERT_TRUE(parseRecordLine(storage.files[kFile].substr(storage.files[kFile].rfind("2026-12-14")), third));
    EXPECT_EQ(third.picture, "");
    // Room again.
    EXPECT_TRUE(recorder.submit(recordNo(6), &buffer));
    // A frame larger than all the room there is goes without its picture.
    const std::vector<std::uint8_t> big(10 * 10 * 3, 1);
    const FrameBuffer bigFrame{big.data(), 10, 10};
    EXPECT_TRUE(recorder.submit(recordNo(7), &bigFrame));
    EXPECT_EQ(recorder.status().picturesLost, 2u);
}

TEST(RecorderQueue, NothingIsTakenWhenNotRunningOrDisabled) {
    FakeStorage storage;
    Recorder recorder(storage, RecorderThreading::Stepped);
    EXPECT_FALSE(recorder.submit(recordNo(1), nullptr));
    RecordSettings off = settingsWith();
    off.enabled = false;
    // Starting with recording disabled is allowed, and submissions are still refused and counted.
    recorder.start(off);
    EXPECT_FALSE(recorder.submit(recordNo(2), nullptr));
    EXPECT_FALSE(recorder.wantsPicture(Verdict::Ng));
    // start() is called again without a stop(): on a recorder already started it applies the new
    // settings.
    recorder.start(settingsWith());
    EXPECT_TRUE(recorder.submit(recordNo(3), nullptr));
    // Turned off with a record queued: it is still written.
    recorder.start(off);
    EXPECT_FALSE(recorder.submit(recordNo(4), nullptr));
    recorder.runOnce();
    EXPECT_EQ(countsIn(storage.files[kFile]), std::vector<int>{3});
    // The refused ones are 1, 2 and 4. A record counts as dropped whether the recorder was not
    // started or was disabled.
    EXPECT_EQ(recorder.status().dropped, 3u);
}

TEST(RecorderFaults, EachFaultShowsAtOnceAndClearsWhenWritingWorks) {
    for (RecordFault fault :
         {RecordFault::ReadOnly, RecordFault::DiskFull, RecordFault::NoPermission, RecordFault::Other}) {
        SCOPED_TRACE(int(fault));
        FakeStorage storage;
        Recorder recorder(storage, RecorderThreading::Stepped);
        recorder.start(settingsWith());
        ASSERT_TRUE(recorder.submit(recordNo(1), nullptr));
        // A first good pass makes the folder and the file, so the fault that follows can come from
        // the append alone.
        recorder.runOnce();
        storage.appendFault = fault;
        ASSERT_TRUE(recorder.submit(recordNo(2), nullptr));
        // With no appendLimit set the failing append writes nothing, so these faults leave no torn
        // line behind.
        EXPECT_EQ(recorder.runOnce(), Recorder::kRetryMs);
        EXPECT_EQ(recorder.status().fault, fault);
        EXPECT_EQ(recorder.status().systemError, 112u);
        // Records keep queueing meanwhile, and attempts keep failing.
        ASSERT_TRUE(recorder.submit(recordNo(3), nullptr));
        EXPECT_EQ(recorder.runOnce(), Recorder::kRetryMs);
        EXPECT_EQ(recorder.status().written, 1u);

        storage.appendFault = RecordFault::None;
        ASSERT_TRUE(recorder.submit(recordNo(4), nullptr));
        // Records 2, 3 and 4 were spooled in separate passes, yet one good pass forwards them all
        // and ends idle.
        EXPECT_EQ(recorder.runOnce(), Recorder::kIdleMs);
        EXPECT_EQ(recorder.status().fault, RecordFault::None);
        EXPECT_EQ(recorder.status().written, 4u);
        EXPECT_EQ(recorder.status().dropped, 0u);
        EXPECT_EQ(countsIn(storage.files[kFile]), range(1, 4));
    }
}

TEST(RecorderFaults, WritingResumesWhenTheShareComesBackWithoutOurFolder) {
    FakeStorage storage;
    Recorder recorder(storage, RecorderThreading::Stepped);
    recorder.start(settingsWith(PictureMode::NgOnly));
    ASSERT_TRUE(recorder.submit(recordNo(1), nullptr));
    recorder.runOnce();

    // From here the recorder can spool but not forward: the station's disk is not affected.
    storage.shareUp = false;
    for (int i = 2; i <= 6; ++i) {
        const Frame frame(i);
        const FrameBuffer buffer = frame.buffer();
        // Record 4 is the one NG verdict, so under NgOnly it is the one record whose picture has
        // to survive the outage in the spool.
        ASSERT_TRUE(recorder.submit(recordNo(i, i == 4 ? Verdict::Ng : Verdict::Ok), &buffer));
        EXPECT_EQ(recorder.runOnce(), Recorder::kRetryMs);
        EXPECT_EQ(recorder.status().fault, RecordFault::FolderMissing);
    }
    EXPECT_EQ(recorder.status().written, 1u);

    // Record 1's file and the folders made earlier are gone, so the recorder must create them anew
    // and not trust that it did so before.
    storage.shareReturnsEmpty();
    // The usual way to drain a stepped recorder: repeat while a pass asks for another at once. The
    // upper bound turns an endless loop into a failed expectation below.
    for (int i = 0; i < 10 && recorder.runOnce() == 0; ++i) {
    }
    EXPECT_EQ(recorder.status().fault, RecordFault::None);
    // Record 1 still counts as written although its file is lost: the total is about forwarding,
    // not about what the folder holds now.
    EXPECT_EQ(recorder.status().written, 6u);
    EXPECT_EQ(recorder.status().picturesLost, 0u);
    const std::string& file = storage.files[kFile];
    EXPECT_EQ(file.compare(0, recordFileHeader().size(), recordFileHeader()), 0) << "a new file";
    EXPECT_EQ(countsIn(file), range(2, 6)) << "kept in order";
    InspectionRecord four = recordNo(4, Verdict::Ng);
    // recordPictureName() starts with the pictures folder and the day, each with a backslash: 9 +
    // 9 = 18 characters. Cutting them off leaves the bare file name to join to a path with forward
    // slashes.
    EXPECT_EQ(storage.files.count(std::string(kFolder) + "/pictures/20261214/" +
                                  recordPictureName(four).substr(18)),
              1u);
}

TEST(RecorderFaults, RecordsWaitInTheSpoolAndOnlyAFullSpoolDropsThem) {
    FakeStorage storage;
    storage.shareUp = false;
    RecorderLimits limits;
    // A pass after each submission moves the record to the spool, so this queue of 2 never fills.
    // The spool's limit of 3 is the one under test.
    limits.records = 2;
    limits.spoolRecords = 3;
    Recorder recorder(storage, RecorderThreading::Stepped, limits);
    recorder.start(settingsWith());
    for (int i = 1; i <= 3; ++i) {
        ASSERT_TRUE(recorder.submit(recordNo(i), nullptr));
        recorder.runOnce();
    }
    EXPECT_EQ(recorder.status().fault, RecordFault::FolderMissing);
    EXPECT_EQ(recorder.status().waiting, 3u);
    EXPECT_EQ(recorder.status().dropped, 0u) << "more than the memory queue holds, none lost";
    // submit() still says yes because the memory queue has room. The record is lost one step
    // later, when the pass finds the spool full, and it is counted there.
    ASSERT_TRUE(recorder.submit(recordNo(4), nullptr));
    recorder.runOnce();
    EXPECT_EQ(recorder.status().fault, RecordFault::SpoolFull) << "the spool's fault is the one shown";
    EXPECT_EQ(recorder.status().dropped, 1u);
    EXPECT_EQ(storage.spoolFiles().size(), 3u);
    // A single pass empties the spool, as the asserts below expect: no files left and nothing
    // waiting.
    storage.shareUp = true;
    recorder.runOnce();
    EXPECT_EQ(recorder.status().waiting, 0u);
    EXPECT_EQ(countsIn(storage.files[kFile]), range(1, 3));
    EXPECT_TRUE(storage.spoolFiles().empty());
    ASSERT_TRUE(recorder.submit(recordNo(5), nullptr));
    recorder.runOnce();
    EXPECT_EQ(recorder.status().fault, RecordFault::None) << "room again";
    // The gap at 4 shows that a full spool turns away the newest record and keeps the older ones.
    EXPECT_EQ(countsIn(storage.files[kFile]), (std::vector<int>{1, 2, 3, 5}));
}

TEST(RecorderFaults, ASpoolThatCannotBeWrittenDropsAndSaysSo) {
    FakeStorage storage;
    Recorder recorder(storage, RecorderThreading::Stepped);
    recorder.start(settingsWith());
    // The share works throughout this test. Records reach the folder by way of the spool, so a
    // spool that cannot be written loses them even then.
    storage.spoolFault = RecordFault::DiskFull;
    ASSERT_TRUE(recorder.submit(recordNo(1), nullptr));
    recorder.runOnce();
    EXPECT_EQ(recorder.status().fault, RecordFault::SpoolFull);
    // A full disk is reported as SpoolFull, other spool failures as SpoolFailed.
    storage.spoolFault = RecordFault::Other;
    ASSERT_TRUE(recorder.submit(recordNo(2), nullptr));
    recorder.runOnce();
    EXPECT_EQ(recorder.status().fault, RecordFault::SpoolFailed);
    EXPECT_EQ(recorder.status().dropped, 2u);
    storage.spoolFault = RecordFault::None;
    ASSERT_TRUE(recorder.submit(recordNo(3), nullptr));
    recorder.runOnce();
    EXPECT_EQ(recorder.status().fault, RecordFault::None);
    EXPECT_EQ(countsIn(storage.files[kFile]), std::vector<int>{3});
}

// Excel holds the day's file (others may read it only): every record waits in
// the spool with its picture already in the folder, the program is closed
// while it is still held, and the next start forwards everything once.
TEST(RecorderSpool, AFileHeldAsExcelDoesLosesNothingAcrossAClose) {
    FakeStorage storage;
    {
        Recorder recorder(storage, RecorderThreading::Stepped);
        recorder.start(settingsWith(PictureMode::NgOnly));
        // Written before the file is held, so it is already in the day's file and is not among the
        // waiting ones: 1500 - 1 = 1499.
        ASSERT_TRUE(recorder.submit(recordNo(1), nullptr));
        recorder.runOnce();
        storage.held.insert(kFile);
        for (int i = 2; i <= 1500; ++i) {
            const Frame frame(i);
            const FrameBuffer buffer = frame.buffer();
            // Each seventh record is NG, 7 to 1498, which makes 214 pictures.
            ASSERT_TRUE(recorder.submit(recordNo(i, i % 7 == 0 ? Verdict::Ng : Verdict::Ok), &buffer)) << i;
            // Passes in between keep the memory queue short, and each is another failed forward.
            // That is what would repeat picture writes if they were not remembered.
            if (i % 100 == 0) recorder.runOnce();
        }
        recorder.runOnce();
        const RecorderStatus s = recorder.status();
        EXPECT_EQ(s.fault, RecordFault::FileInUse);
        EXPECT_EQ(s.systemError, 32u);
        EXPECT_EQ(s.dropped, 0u);
        EXPECT_EQ(s.waiting, 1499u);
        recorder.stopAtExit(1000);
    }
    std::size_t pictureWrites = 0;
    for (const std::string& step : storage.steps) pictureWrites += step.rfind("picture ", 0) == 0;
    // The bound is 1500 / 7 + 1 = 215 for 214 pictures, whereas writing them again at each retry
    // would go far beyond it.
    EXPECT_LE(pictureWrites, 1500u / 7 + 1) << "a picture is not written again at every retry";
    storage.held.clear();
    storage.steps.clear();
    Recorder next(storage, RecorderThreading::Stepped);
    next.start(settingsWith(PictureMode::NgOnly));
    // Submitted before the backlog has moved: it must queue behind the 1499 spooled records and
    // come out last.
    ASSERT_TRUE(next.submit(recordNo(1501), nullptr));
    for (int i = 0; i < 100 && next.runOnce() == 0; ++i) {
    }
    EXPECT_EQ(countsIn(storage.files[kFile]), range(1, 1501)) << "once each, in order, the new one last";
    EXPECT_TRUE(storage.spoolFiles().empty());
    for (int i = 7; i <= 1500; i += 7) {
        const std::string picture = std::string(kFolder) + "/" + recordPictureName(recordNo(i, Verdict::Ng));
        std::string path = picture;
        // Lines name their pictures with backslashes, while the fake's keys use forward slashes.
        std::replace(path.begin(), path.end(), '\\', '/');
        FrameImage image;
        std::string error;
        ASSERT_TRUE(decodeBmp24(storage.files[path], image, error)) << path << ": " << error;
        EXPECT_EQ(image.pixels, Frame(i).pixels);
    }
}

// A kill between the flushed append and the spool's removal (or within the
// append): the next start finds the lines at the file's end and writes none
// of them again.
TEST(RecorderSpool, AKillAfterForwardingRepeatsNothing) {
    // The next start has 8 spooled records, 2 to 9, and 3 new ones, 11 in all. The expected count
    // is 11 less the lines already in the file: 3 after a whole batch, 10 when one line got
    // through, 11 when nothing did.
    const struct {
        const char* name;
        std::size_t appendLimit;  // bytes of the batch that reached the file before the kill
        std::uint64_t written;    // by the next start: the lines not in the file yet
    } cases[] = {
        {"whole batch flushed", std::string::npos, 3},
        {"part of the batch", 2 * recordLine(recordNo(2)).size() + 20, 10},  // one line with its picture name, and more
        {"nothing", 0, 11},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeStorage storage;
        FakeStorage killed;
        {
            Recorder recorder(storage, RecorderThreading::Stepped);
            recorder.start(settingsWith(PictureMode::All));
            // Record 1 goes through completely, so the file already has its header and a line when
            // the interrupted batch arrives.
            submitFrames(recorder, 1, 1);
            recorder.runOnce();
            submitFrames(recorder, 2, 9);
            storage.appendLimit = c.appendLimit;
            // The limit of 0 still needs a fault: append() then goes on past its outright failure,
            // writes nothing and reaches afterAppend, so this case gets its snapshot too.
            storage.appendFault = c.appendLimit == std::string::npos ? RecordFault::None : RecordFault::Other;
            // Copies the entire storage in the middle of the append. The assignment of Locks
            // leaves the locks out, so the copy looks like the machine after its program died.
            storage.afterAppend = [&] { killed = storage; };
            recorder.runOnce();
        }
        // The hook was copied with everything else and refers to both storages. Left in place, the
        // next recorder's first append would overwrite killed with the old storage.
        killed.afterAppend = nullptr;
        killed.appendFault = RecordFault::None;
        killed.appendLimit = std::string::npos;
        EXPECT_EQ(killed.spooledRecords(), 8u) << "nothing left the spool before the kill";
        Recorder next(killed, RecorderThreading::Stepped);
        next.start(settingsWith(PictureMode::All));
        submitFrames(next, 10, 12);
        for (int i = 0; i < 10 && next.runOnce() == 0; ++i) {
        }
        // The recorder has to compare the spooled lines with the end of the file, since nothing
        // else in this snapshot tells which of them arrived.
        EXPECT_EQ(countsIn(killed.files[kFile]), range(1, 12));
        EXPECT_TRUE(killed.spoolFiles().empty());
        EXPECT_EQ(next.status().written, c.written);
    }
}

TEST(RecorderSpool, MadeOnlyWhenARecordComesAndKeptInSequence) {
    FakeStorage storage;
    Recorder recorder(storage, RecorderThreading::Stepped);
    recorder.start(settingsWith());
    // An idle pass must not touch the station's disk.
    recorder.runOnce();
    EXPECT_EQ(storage.folders.count(kSpool), 0u) << "nothing made before the first record";
    storage.held.insert(kFile);
    ASSERT_TRUE(recorder.submit(recordNo(1), nullptr));
    // Does the spooling half of a pass and leaves forwarding out, so each call shows as its own
    // file: 1, 1 and then 2 records.
    recorder.spoolOnce();
    ASSERT_TRUE(recorder.submit(recordNo(2), nullptr));
    recorder.spoolOnce();
    ASSERT_TRUE(recorder.submit(recordNo(3), nullptr));
    ASSERT_TRUE(recorder.submit(recordNo(4), nullptr));
    recorder.spoolOnce();
    EXPECT_EQ(storage.spoolFiles(), (std::vector<std::string>{std::string(kSpool) + "/0000000000000001_1.rec",
                                                               std::string(kSpool) + "/0000000000000002_1.rec",
                                                               std::string(kSpool) + "/0000000000000003_2.rec"}))
        << "what is queued goes into one file";
    std::vector<SpooledRecord> records;
    ASSERT_TRUE(parseSpoolFile(storage.files[storage.spoolFiles()[2]], records));
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[1].line, recordLine(recordNo(4)));
    EXPECT_EQ(records[1].picture, "");
    // A kill while a spool file was being written leaves a temporary: never kept.
    storage.files[std::string(kSpool) + "/0000000000000004_1.rec.tmp"] = "QREC1 99";
    recorder.stop(0);
    Recorder next(storage, RecorderThreading::Stepped);
    next.start(settingsWith());
    ASSERT_TRUE(next.submit(recordNo(5), nullptr));
    next.spoolOnce();
    EXPECT_EQ(storage.spoolFiles().back(), std::string(kSpool) + "/0000000000000004_1.rec");
    // The four records found on disk plus the new one: a new start counts what the last one left
    // behind.
    EXPECT_EQ(next.status().waiting, 5u);
    storage.held.clear();
    for (int i = 0; i < 10 && next.runOnce() == 0; ++i) {
    }
    EXPECT_EQ(countsIn(storage.files[kFile]), range(1, 5));
    EXPECT_TRUE(storage.spoolFiles().empty());
}

TEST(RecorderSpool, SpoolFileNamesAndBytes) {
    std::uint64_t sequence = 0;
    std::size_t records = 0;
    EXPECT_EQ(spoolFileName(42, 7), "0000000000000042_7.rec");
    EXPECT_TRUE(spoolFileNameParts("0000000000000042_7.rec", sequence, records));
    EXPECT_EQ(sequence, 42u);
    EXPECT_EQ(records, 7u);
    // A near miss in each part of the name: a temporary's ending, a digit too few, a letter among
    // the digits, sequence 0, no records, no count, and a day's file. Taking one of these for a
    // spool file would forward or delete something foreign.
    for (const char* bad : {"0000000000000042_7.rec.tmp", "000000000000042_7.rec", "00000000000000x2_7.rec",
                            "0000000000000000_7.rec", "0000000000000042_0.rec", "0000000000000042_.rec",
                            "20261214_PC.csv"})
        EXPECT_FALSE(spoolFileNameParts(bad, sequence, records)) << bad;
    std::vector<SpooledRecord> read;
    // A spool file is its records' bytes one after another, with nothing around them. The second
    // record has an empty picture, which must read back as empty and not fail.
    const std::string whole = spoolRecordBytes("a,b\r\n", "BM12") + spoolRecordBytes("c\r\n", "");
    ASSERT_TRUE(parseSpoolFile(whole, read));
    ASSERT_EQ(read.size(), 2u);
    EXPECT_EQ(read[0].line, "a,b\r\n");
    EXPECT_EQ(read[0].picture, "BM12");
    EXPECT_EQ(read[1].line, "c\r\n");
    EXPECT_EQ(read[1].picture, "");
    // A file parses whole or not at all. One byte too few, one too many, another tag or no content
    // is refused, so a torn file cannot pass for a shorter good one.
    for (const std::string& bad : {whole.substr(0, whole.size() - 1), whole + "x", std::string("QREC1 0 0\n"),
                                   std::string("QREC2 1 0\nx"), std::string()})
        EXPECT_FALSE(parseSpoolFile(bad, read)) << bad;
}

// Two copies of the program on one spool (two sessions of one machine): the
// one that has it keeps it; the other keeps nothing, says so, and takes it
// over once the first has ended.
TEST(RecorderSpool, OneCopyAtATimeUsesTheSpool) {
    // Whether the second copy ran a pass before the spool existed must make no difference, so
    // ownership has to be settled when a record is spooled and not at the start.
    for (const bool secondFirst : {false, true}) {
        SCOPED_TRACE(secondFirst ? "both started before the spool was made"
                                 : "the spool made before the second started");
        FakeStorage storage;
        storage.held.insert(kFile);  // the records wait in the spool
        Recorder first(storage, RecorderThreading::Stepped);
        Recorder second(storage, RecorderThreading::Stepped);
        first.start(settingsWith());
        first.runOnce();
        if (secondFirst) {
            second.start(settingsWith());
            second.runOnce();
        }
        for (int i = 1; i <= 3; ++i) ASSERT_TRUE(first.submit(recordNo(i), nullptr));
        // The first copy spools its records here and so becomes the owner. The day's file is held,
        // which keeps them in the spool for the checks below.
        first.runOnce();
        if (!secondFirst) second.start(settingsWith());
        ASSERT_TRUE(second.submit(recordNo(101), nullptr));
        ASSERT_TRUE(second.submit(recordNo(102), nullptr));
        second.runOnce();
        EXPECT_EQ(second.status().fault, RecordFault::SpoolInUse);
        // The second copy's records are lost, not kept back: 101 and 102 do not appear in the
        // final file.
        EXPECT_EQ(second.status().dropped, 2u);
        EXPECT_EQ(second.status().waiting, 0u);
        EXPECT_EQ(storage.spoolFiles(), std::vector<std::string>{std::string(kSpool) + "/0000000000000001_3.rec"})
            << "the first copy's file is not replaced";
        EXPECT_EQ(first.status().fault, RecordFault::FileInUse);
        EXPECT_EQ(first.status().waiting, 3u);
        // The first copy ends with its records still waiting; the second takes them over.
        first.stop(0);
        storage.held.clear();
        // Spooling a new record is the moment the second copy tries again. It then forwards the
        // first copy's three records ahead of its own.
        ASSERT_TRUE(second.submit(recordNo(4), nullptr));
        for (int i = 0; i < 10 && second.runOnce() == 0; ++i) {
        }
        EXPECT_EQ(countsIn(storage.files[kFile]), range(1, 4));
        EXPECT_EQ(second.status().fault, RecordFault::None);
        EXPECT_TRUE(storage.spoolFiles().empty());
    }
}

// A virus scanner holds a forwarded spool file so it cannot be deleted, and
// much more is written after it: the next start still does not forward it.
TEST(RecorderSpool, AForwardedFileLeftBehindIsNeverForwardedAgain) {
    FakeStorage storage;
    const std::string leftBehind = std::string(kSpool) + "/0000000000000001_1.rec";
    storage.undeletable.insert(leftBehind);
    // Kept outside the inner block because the final check needs to know how many records were
    // made.
    int next = 1;
    {
        Recorder recorder(storage, RecorderThreading::Stepped);
        recorder.start(settingsWith());
        ASSERT_TRUE(recorder.submit(recordNo(next++), nullptr));
        recorder.runOnce();
        // Grows the day's file until record 1's line lies well before the last kTailBytes. Looking
        // for the line in the file's tail can then no longer tell that it was forwarded, so the
        // next start must know it some other way.
        while (storage.files[kFile].size() <= Recorder::kTailBytes + 4096) {
            for (int i = 0; i < 200; ++i) ASSERT_TRUE(recorder.submit(recordNo(next++), nullptr));
            for (int i = 0; i < 10 && recorder.runOnce() == 0; ++i) {
            }
        }
        EXPECT_EQ(storage.spoolFiles(), std::vector<std::string>{leftBehind});
        // The file is still on disk but its record has been forwarded, so it does not count as
        // waiting.
        EXPECT_EQ(recorder.status().waiting, 0u);
        recorder.stop(0);
    }
    Recorder again(storage, RecorderThreading::Stepped);
    again.start(settingsWith());
    for (int i = 0; i < 10 && again.runOnce() == 0; ++i) {
    }
    EXPECT_EQ(countsIn(storage.files[kFile]), range(1, next - 1)) << "no line twice";
    EXPECT_EQ(again.status().written, 0u);
    EXPECT_EQ(again.status().waiting, 0u);
    // Deleted once the scanner lets go.
    storage.undeletable.clear();
    // Runs with nothing new to record: the deletion is tried again even on an otherwise idle pass.
    again.runOnce();
    EXPECT_TRUE(storage.spoolFiles().empty());
}

// After an outage with every picture kept, the forwarder reads back no more
// than one batch's bytes at a time.
TEST(RecorderSpool, TheForwarderReadsBackAtMostABatchOfPictures) {
    FakeStorage storage;
    storage.shareUp = false;
    Recorder recorder(storage, RecorderThreading::Stepped);
    recorder.start(settingsWith(PictureMode::All));
    // 1024 x 1024 x 3 bytes is 3 MiB a picture, large enough for the byte limit of a batch to
    // matter well before its record limit.
    std::vector<std::uint8_t> pixels(1024 * 1024 * 3, 7);
    const FrameBuffer big{pixels.data(), 1024, 1024};
    for (int i = 1; i <= 8; ++i) {
        ASSERT_TRUE(recorder.submit(recordNo(i), &big));
        // Spooling after each submission gives eight files of one picture each, so the number of
        // files read measures the memory used.
        recorder.spoolOnce();
    }
    ASSERT_EQ(storage.spoolFiles().size(), 8u);
    storage.shareUp = true;
    // Clears the log so that the reads counted are those of the first forwarding pass alone.
    storage.steps.clear();
    recorder.runOnce();
    std::size_t reads = 0;
    // Spool files come back through readWhole(), logged as "read "; the look at the day's file is
    // logged as "tail " and is not counted.
    for (const std::string& step : storage.steps) reads += step.rfind("read ", 0) == 0;
    EXPECT_GE(reads, 1u);
    EXPECT_LE(reads * (3u << 20), Recorder::kSpoolFileBytes) << reads << " files of 3 MB read at once";
    // A bounded batch means several passes, hence the larger number of rounds.
    for (int i = 0; i < 20 && recorder.runOnce() == 0; ++i) {
    }
    EXPECT_EQ(countsIn(storage.files[kFile]), range(1, 8));
    EXPECT_EQ(recorder.status().picturesLost, 0u);
}

// A spooled line goes to the folder as it was spooled, also one this
// version would write differently or cannot read at all; nothing else of its file is lost.
TEST(RecorderSpool, SpooledLinesAreForwardedAsTheyAre) {
    FakeStorage storage;
    // The spool folder must exist in the fake before a file is put there by hand.
    storage.makeFolders(kSpool);
    std::string odd = recordLine(recordNo(2));
    // The same number written another way: it parses, but writing the record anew would give other
    // bytes. Finding it unchanged in the file proves that the spooled text itself is forwarded.
    odd.replace(odd.find(",120.5,"), 7, ",120.50,");
    const std::string unreadable = "not a record line\r\n";
    storage.files[std::string(kSpool) + "/0000000000000001_4.rec"] =
        spoolRecordBytes(recordLine(recordNo(1)), "") + spoolRecordBytes(odd, "") +
        spoolRecordBytes(unreadable, "BM-a picture") + spoolRecordBytes(recordLine(recordNo(4)), "");
    Recorder recorder(storage, RecorderThreading::Stepped);
    recorder.start(settingsWith(PictureMode::All));
    for (int i = 0; i < 10 && recorder.runOnce() == 0; ++i) {
    }
    // The unreadable line has no date to choose a file by, and still lands between its neighbours
    // in their day's file.
    EXPECT_EQ(storage.files[kFile],
              recordFileHeader() + recordLine(recordNo(1)) + odd + unreadable + recordLine(recordNo(4)));
    EXPECT_EQ(recorder.status().dropped, 0u);
    EXPECT_EQ(recorder.status().picturesLost, 1u) << "only the picture no line names";
    // The unreadable line counts as written like the others, as it did reach the folder.
    EXPECT_EQ(recorder.status().written, 4u);
    EXPECT_TRUE(storage.spoolFiles().empty());
}

// A spool file that does not read back is counted as lost; the fault it
// raised goes once the spool's next records reach the folder, or nothing waits.
TEST(RecorderSpool, ASpoolFileThatDoesNotReadBackFaultsUntilTheNextForward) {
    for (const bool goodAfter : {true, false}) {
        SCOPED_TRACE(goodAfter ? "a good file after it" : "nothing after it");
        FakeStorage storage;
        storage.makeFolders(kSpool);
        // The content cannot say how many records were in it, so the loss of 2 is taken from the
        // number in the file's name.
        storage.files[std::string(kSpool) + "/0000000000000001_2.rec"] = "QREC1 torn";
        if (goodAfter)
            storage.files[std::string(kSpool) + "/0000000000000002_1.rec"] =
                spoolRecordBytes(recordLine(recordNo(3)), "");
        Recorder recorder(storage, RecorderThreading::Stepped);
        recorder.start(settingsWith());
        recorder.runOnce();
        EXPECT_EQ(recorder.status().dropped, 2u);
        for (int i = 0; i < 10 && recorder.runOnce() == 0; ++i) {
        }
        // In both cases the fault ends without any new record: through the good file that follows,
        // or because nothing is left waiting.
        EXPECT_EQ(recorder.status().fault, RecordFault::None);
        EXPECT_EQ(countsIn(storage.files[kFile]), goodAfter ? std::vector<int>{3} : std::vector<int>{});
    }
}

TEST(RecorderFaults, AnAppendCutShortWritesTheRestAfterTheTornLine) {
    FakeStorage storage;
    Recorder recorder(storage, RecorderThreading::Stepped);
    recorder.start(settingsWith());
    ASSERT_TRUE(recorder.submit(recordNo(1), nullptr));
    recorder.runOnce();
    // Two whole lines and part of the third get through.
    storage.appendFault = RecordFault::DiskFull;
    storage.appendLimit = recordLine(recordNo(2)).size() + recordLine(recordNo(3)).size() + 10;
    for (int i = 2; i <= 5; ++i) ASSERT_TRUE(recorder.submit(recordNo(i), nullptr));
    EXPECT_EQ(recorder.runOnce(), Recorder::kRetryMs);
    EXPECT_EQ(recorder.status().written, 1u) << "not flushed: still in the spool";
    EXPECT_EQ(recorder.status().waiting, 4u);
    EXPECT_EQ(recorder.status().fault, RecordFault::DiskFull);

    storage.appendFault = RecordFault::None;
    storage.appendLimit = std::string::npos;
    recorder.runOnce();
    EXPECT_EQ(recorder.status().written, 5u);
    EXPECT_EQ(countsIn(storage.files[kFile]), range(1, 5)) << "no record twice, none lost";
    const std::string torn = recordLine(recordNo(4)).substr(0, 10) + "\r\n" + recordLine(recordNo(4));
    EXPECT_NE(storage.files[kFile].find(torn), std::string::npos);
}

TEST(RecorderPictures, SavedByModeAndVerdictBeforeTheirLine) {
    const struct {
        PictureMode mode;
        Verdict verdict;
        bool saved;
    } cases[] = {
        {PictureMode::None, Verdict::Ok, false},  {PictureMode::None, Verdict::Ng, false},
        {PictureMode::NgOnly, Verdict::Ok, false}, {PictureMode::NgOnly, Verdict::Ng, true},
        {PictureMode::All, Verdict::Ok, true},     {PictureMode::All, Verdict::Ng, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(int(c.mode)) + (c.verdict == Verdict::Ok ? " OK" : " NG"));
        FakeStorage storage;
        Recorder recorder(storage, RecorderThreading::Stepped);
        recorder.start(settingsWith(c.mode));
        EXPECT_EQ(recorder.wantsPicture(c.verdict), c.saved);
        const Frame frame(7);
        const FrameBuffer buffer = frame.buffer();
        InspectionRecord submitted = recordNo(7, c.verdict);
        // The picture name belongs to the recorder. Whatever the caller left in it must be
        // replaced, or cleared when no picture is saved, or the line would name a file that does
        // not exist.
        submitted.picture = "stale";
        ASSERT_TRUE(recorder.submit(submitted, &buffer));
        recorder.runOnce();
        InspectionRecord line;
        const std::string& file = storage.files[kFile];
        // Skips the header so that the first record line is what gets parsed.
        ASSERT_TRUE(parseRecordLine(file.substr(recordFileHeader().size()), line));
        if (!c.saved) {
            EXPECT_EQ(line.picture, "");
            // Counts files on the share alone, because the spool's own files lie elsewhere and may
            // remain.
            EXPECT_EQ(std::count_if(storage.files.begin(), storage.files.end(),
                                    [](const auto& f) { return f.first.rfind(kFolder, 0) == 0; }),
                      1)
                << "the day file only";
            continue;
        }
        EXPECT_EQ(line.picture, recordPictureName(recordNo(7, c.verdict)));
        std::string path = std::string(kFolder) + "/" + line.picture;
        std::replace(path.begin(), path.end(), '\\', '/');
        ASSERT_EQ(storage.files.count(path), 1u);
        FrameImage image;
        std::string error;
        ASSERT_TRUE(decodeBmp24(storage.files[path], image, error)) << error;
        EXPECT_EQ(image.pixels, frame.pixels);
        // The picture is complete before the line that names it.
        std::size_t picture = 0, append = 0;
        for (std::size_t i = 0; i < storage.steps.size(); ++i) {
            if (storage.steps[i] == "picture " + path) picture = i + 1;
            if (storage.steps[i] == "append " + kFile) append = i + 1;
        }
        // The order matters to readers of the folder: a line that came first would for a moment
        // name a picture that is not there.
        EXPECT_TRUE(picture > 0 && picture < append);
    }
}

TEST(RecorderPictures, NoFrameMeansNoPicture) {
    FakeStorage storage;
    Recorder recorder(storage, RecorderThreading::Stepped);
    recorder.start(settingsWith(PictureMode::All));
    ASSERT_TRUE(recorder.submit(recordNo(1), nullptr));
    recorder.runOnce();
    InspectionRecord line;
    ASSERT_TRUE(parseRecordLine(storage.files[kFile].substr(recordFileHeader().size()), line));
    EXPECT_EQ(line.picture, "");
    // Nothing was handed over, so nothing was lost: the counter is for pictures that existed.
    EXPECT_EQ(recorder.status().picturesLost, 0u);
}

TEST(RecorderPictures, APictureThatCannotBeWrittenLeavesItsLineWithoutOne) {
    FakeStorage storage;
    Recorder recorder(storage, RecorderThreading::Stepped);
    recorder.start(settingsWith(PictureMode::All));
    // Fails picture writes alone, while appends to the day's file go on working.
    storage.pictureFault = RecordFault::DiskFull;
    const Frame frame(1);
    const FrameBuffer buffer = frame.buffer();
    ASSERT_TRUE(recorder.submit(recordNo(1), &buffer));
    recorder.runOnce();
    // The record is not held back for its picture. Its line goes out in the same pass with the
    // name left empty, and the loss shows in picturesLost and the fault.
    EXPECT_EQ(recorder.status().written, 1u);
    EXPECT_EQ(recorder.status().picturesLost, 1u);
    EXPECT_EQ(recorder.status().fault, RecordFault::DiskFull);
    InspectionRecord line;
    ASSERT_TRUE(parseRecordLine(storage.files[kFile].substr(recordFileHeader().size()), line));
    EXPECT_EQ(line.count, 1);
    EXPECT_EQ(line.picture, "");

    storage.pictureFault = RecordFault::None;
    ASSERT_TRUE(recorder.submit(recordNo(2), &buffer));
    recorder.runOnce();
    EXPECT_EQ(recorder.status().fault, RecordFault::None);
    // The fault clears with the next good picture, but the total stays: the first picture is gone
    // for good.
    EXPECT_EQ(recorder.status().picturesLost, 1u);
}

TEST(RecorderPictures, ADayFolderRemovedMeanwhileIsMadeAgain) {
    FakeStorage storage;
    Recorder recorder(storage, RecorderThreading::Stepped);
    recorder.start(settingsWith(PictureMode::All));
    const Frame frame(1);
    const FrameBuffer buffer = frame.buffer();
    ASSERT_TRUE(recorder.submit(recordNo(1), &buffer));
    recorder.runOnce();
    const std::string day = std::string(kFolder) + "/pictures/20261214";
    for (auto it = storage.files.begin(); it != storage.files.end();)
        it = it->first.rfind(day, 0) == 0 ? storage.files.erase(it) : std::next(it);
    // The folder is erased along with its files, so a recorder that trusted having made it that
    // day would now fail to write.
    storage.folders.erase(day);
    ASSERT_TRUE(recorder.submit(recordNo(2), &buffer));
    recorder.runOnce();
    EXPECT_EQ(recorder.status().picturesLost, 0u);
    EXPECT_EQ(recorder.status().fault, RecordFault::None);
    EXPECT_EQ(storage.files.count(day + "/" + recordPictureName(recordNo(2)).substr(18)), 1u);
}

// --- Pruning -----------------------------------------------------------------

class RecorderPruneTest : public ::testing::Test {
protected:
    FakeStorage storage;
    const std::string pictures = std::string(kFolder) + "/pictures";

    void put(const std::string& day, const std::string& name) {
        storage.makeFolders(pictures + "/" + day);
        // The content does not matter here: pruning is expected to go by names and folders.
        storage.files[pictures + "/" + day + "/" + name] = "x";
    }
    bool has(const std::string& day, const std::string& name) {
        return storage.files.count(pictures + "/" + day + "/" + name) == 1;
    }
    bool hasFolder(const std::string& day) { return storage.folders.count(pictures + "/" + day) == 1; }
    // One pass with no record submitted, so pruning has to work from the settings alone.
    void runWith(std::int32_t keepDays) {
        Recorder recorder(storage, RecorderThreading::Stepped);
        recorder.start(settingsWith(PictureMode::All, keepDays));
        recorder.runOnce();
    }
};

TEST_F(RecorderPruneTest, OnlyTheStationsOwnPicturesOlderThanTheKeptDays) {
    storage.makeFolders(kFolder);
    // Today is 2026-12-14; 30 days kept: 2026-11-14 stays, 2026-11-13 goes.
    put("20261113", "LINE1-PC_20261113_235959999_12_NG.bmp");
    put("20261113", "LINE1-PC_20261113_000000000_13_OK.bmp.tmp");  // left by a kill
    put("20261114", "LINE1-PC_20261114_080000000_1_NG.bmp");
    put("20261001", "LINE1-PC_20261001_080000000_1_OK.bmp");
    put("20261001", "LINE2-PC_20261001_080000000_1_OK.bmp");           // another station
    put("20261002", "LINE1-PC_1_20261002_080000000_1_OK.bmp");         // a station whose name starts like ours
    put("20261002", "LINE1-PC_20261002_080000000_1_OK.bmp");
    put("20261003", "LINE1-PC_20261003_080000000_1_OK.bmp.txt");       // not a picture
    put("20261003", "LINE1-PC_20261001_080000000_1_OK.bmp");           // dated other than its folder
    put("20261004", "notes.txt");
    put("old", "LINE1-PC_20200101_080000000_1_OK.bmp");                // not a day folder
    // The day's records are older than the limit too. Pruning applies to pictures in day folders,
    // so both this file and the loose picture below have to stay.
    storage.files[std::string(kFolder) + "/20200101_LINE1-PC.csv"] = "records";
    storage.files[pictures + "/LINE1-PC_20200101_080000000_1_OK.bmp"] = "outside any day";

    runWith(30);

    EXPECT_FALSE(has("20261113", "LINE1-PC_20261113_235959999_12_NG.bmp"));
    EXPECT_FALSE(has("20261113", "LINE1-PC_20261113_000000000_13_OK.bmp.tmp"));
    // The folder goes because both its files, the picture and the temporary, were this station's
    // own.
    EXPECT_FALSE(hasFolder("20261113")) << "emptied";
    EXPECT_TRUE(has("20261114", "LINE1-PC_20261114_080000000_1_NG.bmp"));
    EXPECT_FALSE(has("20261001", "LINE1-PC_20261001_080000000_1_OK.bmp"));
    EXPECT_TRUE(has("20261001", "LINE2-PC_20261001_080000000_1_OK.bmp"));
    EXPECT_TRUE(hasFolder("20261001")) << "not empty";
    EXPECT_TRUE(has("20261002", "LINE1-PC_1_20261002_080000000_1_OK.bmp"));
    EXPECT_FALSE(has("20261002", "LINE1-PC_20261002_080000000_1_OK.bmp"));
    EXPECT_TRUE(has("20261003", "LINE1-PC_20261003_080000000_1_OK.bmp.txt"));
    EXPECT_TRUE(has("20261003", "LINE1-PC_20261001_080000000_1_OK.bmp"));
    EXPECT_TRUE(has("20261004", "notes.txt"));
    EXPECT_TRUE(has("old", "LINE1-PC_20200101_080000000_1_OK.bmp"));
    EXPECT_EQ(storage.files.count(std::string(kFolder) + "/20200101_LINE1-PC.csv"), 1u);
    EXPECT_EQ(storage.files.count(pictures + "/LINE1-PC_20200101_080000000_1_OK.bmp"), 1u);
}

TEST_F(RecorderPruneTest, ZeroDaysKeepsEverything) {
    put("20200101", "LINE1-PC_20200101_080000000_1_OK.bmp");
    runWith(0);
    EXPECT_TRUE(has("20200101", "LINE1-PC_20200101_080000000_1_OK.bmp"));
}

TEST_F(RecorderPruneTest, RunsAgainWhenTheDateChanges) {
    put("20261112", "LINE1-PC_20261112_080000000_1_OK.bmp");
    put("20261113", "LINE1-PC_20261113_080000000_2_OK.bmp");
    Recorder recorder(storage, RecorderThreading::Stepped);
    // With 31 days the oldest day kept on 2026-12-14 is 2026-11-13, so of the two folders just the
    // 12th is too old.
    recorder.start(settingsWith(PictureMode::All, 31));
    recorder.runOnce();
    EXPECT_FALSE(has("20261112", "LINE1-PC_20261112_080000000_1_OK.bmp"));
    EXPECT_TRUE(has("20261113", "LINE1-PC_20261113_080000000_2_OK.bmp"));
    recorder.runOnce();
    EXPECT_TRUE(has("20261113", "LINE1-PC_20261113_080000000_2_OK.bmp")) << "once a day";
    // One second past midnight moves the limit to 2026-11-14. The same recorder, not restarted,
    // has to notice the new date by itself.
    storage.today = {2026, 12, 15, 0, 0, 1, 0};
    recorder.runOnce();
    EXPECT_FALSE(has("20261113", "LINE1-PC_20261113_080000000_2_OK.bmp"));
}

TEST_F(RecorderPruneTest, WithoutANameTheFirstRecordTellsTheStation) {
    put("20200101", "LINE1-PC_20200101_080000000_1_OK.bmp");
    Recorder recorder(storage, RecorderThreading::Stepped);
    RecordSettings s = settingsWith(PictureMode::All, 30);
    s.computer.clear();
    recorder.start(s);
    // With no name there is no telling which pictures are this station's own, so nothing may be
    // deleted yet.
    recorder.runOnce();
    EXPECT_TRUE(has("20200101", "LINE1-PC_20200101_080000000_1_OK.bmp"));
    ASSERT_TRUE(recorder.submit(recordNo(1), nullptr));
    recorder.runOnce();
    // The second pass leaves room for pruning to come after the pass that took the record and
    // learned the name from it.
    recorder.runOnce();
    EXPECT_FALSE(has("20200101", "LINE1-PC_20200101_080000000_1_OK.bmp"));
}

TEST(RecordPictureNames, OwnPatternOnly) {
    // A name must be station, day, nine digits of time, count, verdict and ".bmp", with ".tmp"
    // allowed after it. A negative count passes, an empty or eleven-digit one does not, and letter
    // case matters. Since a match leads to deletion, doubtful names count as foreign.
    const struct {
        const char* name;
        bool own;
    } cases[] = {
        {"PC_20261214_235959999_1_OK.bmp", true},
        {"PC_20261214_000000000_2147483647_NG.bmp", true},
        {"PC_20261214_000000000_-5_NG.bmp", true},
        {"PC_20261214_000000000_1_OK.bmp.tmp", true},
        {"PC_1_20261214_000000000_1_OK.bmp", false},
        {"PC_20261214_20261214_000000000_1_OK.bmp", false},  // station "PC_20261214"
        {"pc_20261214_000000000_1_OK.bmp", false},
        {"PC_20261213_000000000_1_OK.bmp", false},
        {"PC_20261214_00000000_1_OK.bmp", false},
        {"PC_20261214_000000000__OK.bmp", false},
        {"PC_20261214_000000000_1_ok.bmp", false},
        {"PC_20261214_000000000_1_OK.BMP", false},
        {"PC_20261214_000000000_1_OK.bmp.bak", false},
        {"PC_20261214_000000000_1_OK.bmpx", false},
        {"PC_20261214_000000000_12345678901_OK.bmp", false},
    };
    for (const auto& c : cases) EXPECT_EQ(isOwnPictureName(c.name, "PC", "20261214"), c.own) << c.name;
}

TEST(RecordPictureNames, DayNumbers) {
    std::int64_t n = -1;
    ASSERT_TRUE(recordDayNumber(1970, 1, 1, n));
    EXPECT_EQ(n, 0);
    // Worked out: 30 x 365 = 10950, plus 7 leap days from 1972 to 1996, plus 60 days for January
    // and the 29-day February of 2000, gives 11017.
    ASSERT_TRUE(recordDayNumber(2000, 3, 1, n));
    EXPECT_EQ(n, 11017);
    std::int64_t a = 0, b = 0;
    // Neighbouring dates across a leap day, and below across a year's end, must differ by exactly
    // 1, because pruning counts in days.
    ASSERT_TRUE(recordDayNumber(2024, 2, 29, a));
    ASSERT_TRUE(recordDayNumber(2024, 3, 1, b));
    EXPECT_EQ(b - a, 1);
    ASSERT_TRUE(recordDayNumber(2026, 12, 31, a));
    ASSERT_TRUE(recordDayNumber(2027, 1, 1, b));
    EXPECT_EQ(b - a, 1);
    // Impossible dates are refused, not carried over into the next month: 2026 is no leap year,
    // and month 13, 31 April and day 0 do not exist.
    EXPECT_FALSE(recordDayNumber(2026, 2, 29, n));
    EXPECT_FALSE(recordDayNumber(2026, 13, 1, n));
    EXPECT_FALSE(recordDayNumber(2026, 4, 31, n));
    EXPECT_FALSE(recordDayNumber(2026, 1, 0, n));
}

TEST(RecordFaultMapping, WindowsErrors) {
    // Several system errors lead to one fault. The fake pairs 112 with whichever fault a test
    // sets, so a systemError seen there need not agree with this table.
    const struct {
        std::uint32_t error;
        RecordFault fault;
    } cases[] = {
        {0, RecordFault::None},          {3, RecordFault::FolderMissing},   {53, RecordFault::FolderMissing},
        {64, RecordFault::FolderMissing}, {67, RecordFault::FolderMissing}, {21, RecordFault::FolderMissing},
        {19, RecordFault::ReadOnly},     {5, RecordFault::NoPermission},    {65, RecordFault::NoPermission},
        {112, RecordFault::DiskFull},    {39, RecordFault::DiskFull},       {1295, RecordFault::DiskFull},
        {32, RecordFault::FileInUse},
        {33, RecordFault::FileInUse},
    };
    for (const auto& c : cases) EXPECT_EQ(recordFaultFromWindowsError(c.error), c.fault) << c.error;
}

// --- The worker thread --------------------------------------------------------

// The fake behind a lock, for the tests that let the worker thread run.
class LockedStorage : public RecordStorage {
public:
    template <typename F>
    auto with(F f) {
        // Held until f has returned, so a test can look at several things in one consistent state.
        // f must not call this storage's own methods: the mutex is not recursive and the thread
        // would block itself.
        std::lock_guard<std::mutex> lock(mutex_);
        // The auto return type gives back a copy, so no reference into the fake gets out past the
        // lock.
        return f(fake_);
    }
    StorageResult makeFolders(const std::string& p) override {
        return with([&](FakeStorage& s) { return s.makeFolders(p); });
    }
    StorageResult fileEnd(const std::string& p, std::uint64_t& size, char& last) override {
        return with([&](FakeStorage& s) { return s.fileEnd(p, size, last); });
    }
    StorageResult append(const std::string& p, const std::string& b, std::size_t& w) override {
        return with([&](FakeStorage& s) { return s.append(p, b, w); });
    }
    StorageResult writeWhole(const std::string& p, const std::string& b) override {
        return with([&](FakeStorage& s) { return s.writeWhole(p, b); });
    }
    StorageResult readWhole(const std::string& p, std::string& b) override {
        return with([&](FakeStorage& s) { return s.readWhole(p, b); });
    }
    StorageResult readTail(const std::string& p, std::size_t m, std::string& t) override {
        return with([&](FakeStorage& s) { return s.readTail(p, m, t); });
    }
    StorageResult list(const std::string& p, std::vector<FolderEntry>& e) override {
        return with([&](FakeStorage& s) { return s.list(p, e); });
    }
    StorageResult removeFile(const std::string& p) override {
        return with([&](FakeStorage& s) { return s.removeFile(p); });
    }
    StorageResult removeEmptyFolder(const std::string& p) override {
        return with([&](FakeStorage& s) { return s.removeEmptyFolder(p); });
    }
    StorageResult lockFile(const std::string& p, std::uint64_t& l) override {
        return with([&](FakeStorage& s) { return s.lockFile(p, l); });
    }
    void unlockFile(std::uint64_t l) override {
        with([&](FakeStorage& s) { s.unlockFile(l); });
    }
    RecordTime now() override {
        return with([&](FakeStorage& s) { return s.now(); });
    }

private:
    std::mutex mutex_;
    FakeStorage fake_;
};

// Waits (without judging how long it took) until the status satisfies the test.
template <typename F>
bool waitForStatus(const Recorder& recorder, F test) {
    // The deadline exists so that a worker that does nothing ends in a failed assertion and not in
    // a hang. The status is looked at before the clock, so a condition that already holds returns
    // at once.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!test(recorder.status())) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// The spooler and the forwarder call the storage from two threads at once:
// worker tests use the locked fake.
TEST(RecorderWorker, RetriesByItselfUntilTheShareIsBack) {
    LockedStorage storage;
    storage.with([](FakeStorage& s) { return s.shareUp = false; });
    // Without the Stepped argument the recorder runs its own threads, and no test code calls
    // runOnce() on it.
    Recorder recorder(storage);
    recorder.start(settingsWith());
    ASSERT_TRUE(recorder.submit(recordNo(1), nullptr));
    // Waits for the first failed attempt before going on. If the share came back sooner, the test
    // could pass without a single retry.
    ASSERT_TRUE(waitForStatus(recorder, [](const RecorderStatus& s) { return s.fault == RecordFault::FolderMissing; }));
    ASSERT_TRUE(recorder.submit(recordNo(2), nullptr));
    storage.with([](FakeStorage& s) { return s.shareUp = true; });
    ASSERT_TRUE(waitForStatus(recorder, [](const RecorderStatus& s) { return s.written == 2; }));
    EXPECT_EQ(recorder.status().fault, RecordFault::None);
    // Ends the recorder's work before the file is examined.
    recorder.stop(0);
    storage.with([](FakeStorage& s) {
        EXPECT_EQ(countsIn(s.files[kFile]), range(1, 2));
        return 0;
    });
}

TEST(RecorderWorker, StopWritesWhatIsQueued) {
    LockedStorage storage;
    {
        Recorder recorder(storage);
        recorder.start(settingsWith(PictureMode::All));
        const Frame frame(1);
        const FrameBuffer buffer = frame.buffer();
        for (int i = 1; i <= 300; ++i) ASSERT_TRUE(recorder.submit(recordNo(i), &buffer));
        // The time is an upper limit: stop() is expected to come back once the 300 records have
        // gone through the spool into the folder.
        recorder.stop(60000);
        EXPECT_EQ(recorder.status().written, 300u);
        EXPECT_EQ(recorder.status().dropped, 0u);
        EXPECT_FALSE(recorder.submit(recordNo(301), nullptr));
    }
    storage.with([](FakeStorage& s) {
        EXPECT_EQ(countsIn(s.files[kFile]), range(1, 300));
        return 0;
    });
}

TEST(RecorderWorker, StopLeavesWhatTheFolderDidNotTakeInTheSpool) {
    LockedStorage storage;
    storage.with([](FakeStorage& s) { return s.shareUp = false; });
    {
        Recorder recorder(storage);
        recorder.start(settingsWith());
        for (int i = 1; i <= 5; ++i) ASSERT_TRUE(recorder.submit(recordNo(i), nullptr));
        // The share does not come back, so this wait runs out. What matters is that the records
        // are then in the spool, neither written nor dropped.
        recorder.stop(300);
        EXPECT_EQ(recorder.status().written, 0u);
        EXPECT_EQ(recorder.status().dropped, 0u);
        EXPECT_EQ(recorder.status().waiting, 5u);
    }
    storage.with([](FakeStorage& s) { return s.shareUp = true; });
    Recorder next(storage);
    next.start(settingsWith());
    // Stopped right after the start, with nothing submitted: the stop has to let the records found
    // in the spool go out first.
    next.stop(60000);
    storage.with([](FakeStorage& s) {
        EXPECT_EQ(countsIn(s.files[kFile]), range(1, 5));
        return 0;
    });
}

TEST(RecorderWorker, StartsAgainAfterStop) {
    LockedStorage storage;
    Recorder recorder(storage);
    recorder.start(settingsWith());
    ASSERT_TRUE(recorder.submit(recordNo(1), nullptr));
    recorder.stop(60000);
    // A stopped recorder can be used again, and its second run appends to the same file.
    recorder.start(settingsWith());
    ASSERT_TRUE(recorder.submit(recordNo(2), nullptr));
    recorder.stop(60000);
    storage.with([](FakeStorage& s) {
        EXPECT_EQ(countsIn(s.files[kFile]), range(1, 2));
        return 0;
    });
}

}  // namespace

// A share that stops answering: every append hangs until released.
class HangingStorage : public LockedStorage {
public:
    StorageResult append(const std::string& p, const std::string& b, std::size_t& w) override {
        // A mutex apart from the storage's own: while one append hangs, spool writes and other
        // calls still get through, as they would with a dead share and a healthy local disk.
        std::unique_lock<std::mutex> lock(hangMutex_);
        entered_ = true;
        entered.notify_all();
        // Waiting gives up the mutex, so waitEntered(), returned() and releaseAll() can take it
        // meanwhile. released_ stays set, so later appends pass straight through.
        release_.wait(lock, [&] { return released_; });
        // Let go before the real append, so that the two mutexes are not held together.
        lock.unlock();
        const StorageResult r = LockedStorage::append(p, b, w);
        std::lock_guard<std::mutex> done(hangMutex_);
        returned_ = true;
        return r;
    }
    bool waitEntered() {
        std::unique_lock<std::mutex> lock(hangMutex_);
        // The flag is checked first, so it does not matter whether the append began before or
        // after this call; false means that 30 seconds passed without one.
        return entered.wait_for(lock, std::chrono::seconds(30), [&] { return entered_; });
    }
    void releaseAll() {
        std::lock_guard<std::mutex> lock(hangMutex_);
        released_ = true;
        release_.notify_all();
    }
    bool returned() {
        std::lock_guard<std::mutex> lock(hangMutex_);
        return returned_;
    }

private:
    std::mutex hangMutex_;
    std::condition_variable entered, release_;
    bool entered_ = false, released_ = false, returned_ = false;
};

TEST(RecorderWorker, ExitDoesNotWaitForAHungShare) {
    // Both stay alive to the end of the test program: the worker left
    // behind still refers to them, as it would until the process ends.
    static HangingStorage* storage = new HangingStorage;
    static Recorder* recorder = new Recorder(*storage);
    recorder->start(settingsWith());
    ASSERT_TRUE(recorder->submit(recordNo(1), nullptr));
    // Makes sure that the forwarder is inside the append before the exit is tried. Otherwise the
    // stop could succeed simply because nothing had hung yet.
    ASSERT_TRUE(storage->waitEntered());
    // Joining here would hang the test until its timeout.
    recorder->stopAtExit(50);
    // The append is still hanging after stopAtExit() has come back, which proves that it did not
    // wait for the share.
    EXPECT_FALSE(storage->returned());
    storage->releaseAll();
    // Once the share answers, the threads left behind end by themselves
    // (and nothing of theirs runs on while the test program exits).
    EXPECT_TRUE(recorder->waitThreadsEnded(30000));
}

TEST(RecorderWorker, ExitSpoolsWhatIsQueuedAndTheNextStartForwardsIt) {
    static HangingStorage* storage = new HangingStorage;
    static Recorder* recorder = new Recorder(*storage);
    recorder->start(settingsWith());
    for (int i = 1; i <= 50; ++i) ASSERT_TRUE(recorder->submit(recordNo(i), nullptr));
    // The forwarder is stuck from here on, so the records still in the queue can be secured by the
    // spooling side alone.
    ASSERT_TRUE(storage->waitEntered());
    // A long limit is fine here: the spool is on the local disk, and the call should end when the
    // queue is empty, not when the share answers.
    recorder->stopAtExit(60000);
    EXPECT_EQ(recorder->status().dropped, 0u);
    EXPECT_EQ(recorder->status().waiting + recorder->status().written, 50u);
    // The process ended there; the next one finds the spool.
    FakeStorage next;
    // Copies the fake under its lock, and the copy leaves out the spool lock that the abandoned
    // recorder still holds. The comma makes the lambda return 0 and not a second copy of the whole
    // storage.
    storage->with([&](FakeStorage& s) { return next = s, 0; });
    // The hung append has delivered nothing, so all 50 records must still be in the spool,
    // including the batch the forwarder was holding.
    EXPECT_EQ(next.spooledRecords(), 50u);
    Recorder again(next, RecorderThreading::Stepped);
    again.start(settingsWith());
    for (int i = 0; i < 10 && again.runOnce() == 0; ++i) {
    }
    EXPECT_EQ(countsIn(next.files[kFile]), range(1, 50));
    EXPECT_TRUE(next.spoolFiles().empty());
    // Released after the copy was examined: the late append goes to the first storage and cannot
    // add lines to the one the new recorder used.
    storage->releaseAll();
    EXPECT_TRUE(recorder->waitThreadsEnded(30000));
}
