// The platform's record storage on a real folder: POSIX natively, Win32 in
// unit_tests.exe under Wine. A folder name outside ASCII checks the UTF-8 to
// UTF-16 step.
#include "record/record_storage.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>

#include <gtest/gtest.h>

#include "record/recorder.h"

namespace {

namespace fs = std::filesystem;

// The u8string call returns std::string in C++17 but std::u8string from C++20 on; copying through
// iterators compiles with both.
std::string utf8Of(const fs::path& p) {
    const auto s = p.u8string();
    return std::string(s.begin(), s.end());
}

// A plain narrow string would be read in the active code page on Windows, so the bytes are
// declared to be UTF-8 here.
fs::path pathOf(const std::string& utf8) {
    return fs::u8path(utf8);
}

std::string readBytes(const std::string& utf8) {
    std::ifstream in(pathOf(utf8), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A directory listing comes in no fixed order, so the names are sorted before they are compared.
// Folders get a trailing slash to tell them from files of the same name.
std::vector<std::string> sorted(std::vector<FolderEntry> entries) {
    std::vector<std::string> names;
    for (const FolderEntry& e : entries) names.push_back(e.name + (e.folder ? "/" : ""));
    std::sort(names.begin(), names.end());
    return names;
}

// Gives each test a randomly named base folder and a root path below it. Only the base is created:
// the root is left to the tests, which is how they meet a missing folder first and then have the
// storage make it.
class RecordStoragePlatform : public ::testing::Test {
protected:
    void SetUp() override {
        std::random_device random;
        base_ = fs::temp_directory_path() / ("quorlin-records-" + std::to_string(random()));
        fs::create_directories(base_);
        root_ = utf8Of(base_) + "/\xE8\xA8\x98\xE9\x8C\xB2";  // 記録
    }
    void TearDown() override {
        std::error_code ec;
        fs::remove_all(base_, ec);
    }
    RecordStorage& storage = platformRecordStorage();
    fs::path base_;
    std::string root_;
};

TEST_F(RecordStoragePlatform, FoldersFilesAndAppends) {
    const std::string day = root_ + "/pictures/20261214";
    ASSERT_TRUE(storage.makeFolders(day).ok());
    EXPECT_TRUE(fs::is_directory(pathOf(day)));
    EXPECT_TRUE(storage.makeFolders(day).ok()) << "already there";
    EXPECT_TRUE(storage.makeFolders(root_ + "/").ok());

    const std::string file = root_ + "/20261214_PC.csv";
    // Starts at 1 so that the 0 expected below proves the call has set it.
    std::uint64_t size = 1;
    char last = 0;
    // A file that does not exist yet, in a folder that does, counts as an empty file and not as a
    // fault. A missing folder is a fault, as the check after this one shows.
    ASSERT_TRUE(storage.fileEnd(file, size, last).ok());
    EXPECT_EQ(size, 0u);
    EXPECT_EQ(storage.fileEnd(root_ + "/gone/x.csv", size, last).fault, RecordFault::FolderMissing);

    std::size_t written = 0;
    ASSERT_TRUE(storage.append(file, "head\r\npart", written).ok());
    // The whole text was taken: 4 bytes of "head", 2 of line break and 4 of "part" make 10.
    EXPECT_EQ(written, 10u);
    ASSERT_TRUE(storage.fileEnd(file, size, last).ok());
    EXPECT_EQ(size, 10u);
    // A last byte other than a line feed tells a caller that the file ends in an unfinished line.
    EXPECT_EQ(last, 't');
    ASSERT_TRUE(storage.append(file, "\r\n", written).ok());
    ASSERT_TRUE(storage.fileEnd(file, size, last).ok());
    EXPECT_EQ(last, '\n');
    EXPECT_EQ(readBytes(file), "head\r\npart\r\n");
    {
        // A reader holding the file open does not stop the next append.
        std::ifstream reader(pathOf(file), std::ios::binary);
        ASSERT_TRUE(reader.good());
        ASSERT_TRUE(storage.append(file, "more\r\n", written).ok());
    }
    EXPECT_EQ(readBytes(file), "head\r\npart\r\nmore\r\n");
    std::string bytes;
    ASSERT_TRUE(storage.readWhole(file, bytes).ok());
    EXPECT_EQ(bytes, "head\r\npart\r\nmore\r\n");
    // The file now holds 18 bytes, so a tail of 8 starts at offset 10, in front of the line break
    // that closes "part". The tail is cut by bytes and may begin in the middle of a line.
    ASSERT_TRUE(storage.readTail(file, 8, bytes).ok());
    EXPECT_EQ(bytes, "\r\nmore\r\n");
    ASSERT_TRUE(storage.readTail(file, 1000, bytes).ok());
    EXPECT_EQ(bytes, "head\r\npart\r\nmore\r\n");
    ASSERT_TRUE(storage.readTail(root_ + "/none.csv", 8, bytes).ok()) << "no file: nothing at its end";
    EXPECT_EQ(bytes, "");
    // Unlike readTail, reading a whole file that is not there is a failure.
    EXPECT_FALSE(storage.readWhole(root_ + "/none.csv", bytes).ok());
    const StorageResult missing = storage.append(root_ + "/gone/x.csv", "x", written);
    EXPECT_EQ(missing.fault, RecordFault::FolderMissing);
    // The count still held 6 from the last good append, so a failed call has to reset it;
    // otherwise a caller would take those bytes as written.
    EXPECT_EQ(written, 0u);
}

TEST_F(RecordStoragePlatform, WholeFilesListingAndRemoval) {
    const std::string day = root_ + "/pictures/20261214";
    ASSERT_TRUE(storage.makeFolders(day + "/inner").ok());
    const std::string picture = day + "/PC_20261214_000000000_1_OK.bmp";
    ASSERT_TRUE(storage.writeWhole(picture, "first").ok());
    // Writing to an existing name replaces the content, and the listing below shows that nothing
    // else stays behind in the folder.
    ASSERT_TRUE(storage.writeWhole(picture, "second").ok());
    EXPECT_EQ(readBytes(picture), "second");
    EXPECT_EQ(storage.writeWhole(root_ + "/gone/p.bmp", "x").fault, RecordFault::FolderMissing);

    std::vector<FolderEntry> entries;
    ASSERT_TRUE(storage.list(day, entries).ok());
    EXPECT_EQ(sorted(entries), (std::vector<std::string>{"PC_20261214_000000000_1_OK.bmp", "inner/"}))
        << "no temporary left";
    // A folder's size is compared with itself and so passes whatever it is, as file systems differ
    // there. The picture must report the 6 bytes of "second".
    for (const FolderEntry& e : entries) EXPECT_EQ(e.size, e.folder ? e.size : 6u) << "a file's size comes with its name";

    EXPECT_FALSE(storage.removeEmptyFolder(day).ok()) << "not empty";
    EXPECT_TRUE(storage.removeFile(picture).ok());
    EXPECT_FALSE(storage.removeFile(picture).ok());
    // The inner folder has to go first, because a folder that still holds anything is refused.
    EXPECT_TRUE(storage.removeEmptyFolder(day + "/inner").ok());
    EXPECT_TRUE(storage.removeEmptyFolder(day).ok());
    EXPECT_FALSE(fs::exists(pathOf(day)));

    // A file where the folder should be.
    std::ofstream(pathOf(root_ + "/blocker")) << "x";
    EXPECT_FALSE(storage.makeFolders(root_ + "/blocker").ok());
    EXPECT_FALSE(storage.makeFolders(root_ + "/blocker/below").ok());
}

// The spool's lock: one holder at a time, in this process as in another.
TEST_F(RecordStoragePlatform, ALockFileHasOneHolder) {
    std::uint64_t first = 0, second = 0;
    // Taking the lock does not create its folder, so makeFolders has to come first.
    EXPECT_EQ(storage.lockFile(root_ + "/spool.lock", first).fault, RecordFault::FolderMissing);
    ASSERT_TRUE(storage.makeFolders(root_).ok());
    ASSERT_TRUE(storage.lockFile(root_ + "/spool.lock", first).ok());
    EXPECT_EQ(storage.lockFile(root_ + "/spool.lock", second).fault, RecordFault::FileInUse);
    // The lock is let go through the value that lockFile filled in, not through the path, so the
    // holder must keep that value.
    storage.unlockFile(first);
    ASSERT_TRUE(storage.lockFile(root_ + "/spool.lock", second).ok()) << "free again once let go";
    storage.unlockFile(second);
}

TEST_F(RecordStoragePlatform, ClockGivesALocalDate) {
    const RecordTime t = storage.now();
    std::int64_t day = 0;
    // The date must be one that recordDayNumber accepts. The bounds below catch fields passed on
    // in another form, such as a year counted from 1900, which would be far below 2024.
    EXPECT_TRUE(recordDayNumber(t.year, t.month, t.day, day));
    EXPECT_GE(t.year, 2024);
    EXPECT_LE(t.hour, 23);
    EXPECT_LE(t.millisecond, 999);
}

// The recorder on the real storage: its folder deleted under it is made
// again, and the file started again with its header.
TEST_F(RecordStoragePlatform, RecorderMakesItsFolderAgain) {
    Recorder recorder(storage, RecorderThreading::Stepped);
    RecordSettings settings;
    settings.enabled = true;
    settings.folder = root_ + "/line1";
    settings.spool = root_ + "/record-spool";
    settings.pictures = PictureMode::None;
    settings.keepDays = 0;
    recorder.start(settings);
    InspectionRecord record;
    record.time = {2026, 12, 14, 8, 0, 0, 1};
    record.computer = "PC";
    const std::string file = settings.folder + "/" + recordFileName(record.time, "PC");
    std::vector<std::uint8_t> pixels(3 * 2 * 3, 200);
    const FrameBuffer frame{pixels.data(), 3, 2};
    auto linesIn = [&] {
        const std::string bytes = readBytes(file);
        // A lambda that returns a value cannot use ASSERT, which returns without one, so a wrong
        // header is noted and the count goes on.
        EXPECT_EQ(bytes.compare(0, recordFileHeader().size(), recordFileHeader()), 0);
        // The header takes one line feed itself, so it is subtracted: a file with a header and one
        // record has two and gives 1.
        return std::count(bytes.begin(), bytes.end(), '\n') - 1;
    };

    record.count = 1;
    ASSERT_TRUE(recorder.submit(record, &frame));
    recorder.runOnce();
    EXPECT_EQ(linesIn(), 1);
    // The worker learns of it by failing once.
    fs::remove_all(pathOf(settings.folder));
    record.count = 2;
    ASSERT_TRUE(recorder.submit(record, &frame));
    EXPECT_EQ(recorder.runOnce(), Recorder::kRetryMs);
    EXPECT_EQ(recorder.status().fault, RecordFault::FolderMissing);
    // The step after the failure makes the folder and writes the waiting record, so a missing
    // folder costs one retry and no record.
    EXPECT_EQ(recorder.runOnce(), Recorder::kIdleMs);
    EXPECT_EQ(recorder.status().fault, RecordFault::None);
    // Record 1 went with the deleted folder. The new file holds its header and record 2, hence one
    // line and not two.
    EXPECT_EQ(linesIn(), 1);

    // With a picture, whose folder is made first.
    settings.pictures = PictureMode::All;
    // Starting again with changed settings keeps the running totals, which is why three records
    // are counted as written below although the last file holds just one.
    recorder.start(settings);
    fs::remove_all(pathOf(settings.folder));
    record.count = 3;
    ASSERT_TRUE(recorder.submit(record, &frame));
    recorder.runOnce();
    // The first step may fail on the deleted folder, so a second one gives the retry its chance.
    recorder.runOnce();
    EXPECT_EQ(linesIn(), 1);
    EXPECT_EQ(recorder.status().written, 3u);
    EXPECT_EQ(recorder.status().picturesLost, 0u);
    std::string picture = recordPictureName(record);
    std::replace(picture.begin(), picture.end(), '\\', '/');
    EXPECT_TRUE(fs::exists(pathOf(settings.folder + "/" + picture)));
}

}  // namespace
