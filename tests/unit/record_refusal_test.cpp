// The recorder on storage that refuses writes, POSIX layer: a small tmpfs
// that is full, and one remounted read-only. The fault shows at once, no
// record is lost or written twice while it lasts, and once the storage takes
// writes again everything queued goes in, in order. Needs root for the
// mounts (CI runs as root); skipped otherwise.
#ifndef _WIN32

#include <gtest/gtest.h>
#include <sys/mount.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "record/recorder.h"
#include "tests/unit/refusing_storage.h"
#include "tools/probe/bmp.h"

namespace {

namespace fs = std::filesystem;
using refusing_storage::fillUp;
using refusing_storage::readBytes;
using refusing_storage::remount;

// Each test gets its own 256 KB tmpfs for the records and a separate folder for the spool, so a
// refusal hits the records while the spool still takes writes. The recorder is stepped by the
// tests through runOnce, which lets them check its status between one attempt and the next.
class RecordRefusal : public ::testing::Test {
protected:
    void SetUp() override {
        if (::geteuid() != 0) GTEST_SKIP() << "needs root for tmpfs mounts";
        char pattern[] = "/tmp/quorlin-records-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        dir_ = pattern;
        if (::mount("tmpfs", dir_.c_str(), "tmpfs", 0, "size=256k") != 0) {
            // The reason is copied before the folder is removed, since that call may overwrite
            // errno.
            const std::string why = std::strerror(errno);
            fs::remove(dir_);
            // TearDown runs even after a skip in SetUp; the empty path tells it that there is
            // nothing left to remove.
            dir_.clear();
            GTEST_SKIP() << "tmpfs mount refused: " << why;
        }
        mounted_ = true;
        settings_.enabled = true;
        settings_.folder = (dir_ / "records").string();
        settings_.pictures = PictureMode::All;
        settings_.keepDays = 0;
        // The spool is on the station's own disk, which does not fill here.
        char spool[] = "/tmp/quorlin-spool-XXXXXX";
        ASSERT_NE(::mkdtemp(spool), nullptr);
        spoolDir_ = spool;
        settings_.spool = (spoolDir_ / "record-spool").string();
        recorder_.start(settings_);
    }

    void TearDown() override {
        if (mounted_) {
            // A failed assertion can end the read-only test before it restores write access, so
            // the mount is made writable here in any case.
            remount(dir_, 0);
            // A plain unmount is refused while a file on the mount is still open. The lazy detach
            // takes it out of the tree at once, so the removal below finds just the bare mount
            // point.
            if (::umount(dir_.c_str()) != 0) ::umount2(dir_.c_str(), MNT_DETACH);
        }
        std::error_code ec;
        if (!dir_.empty()) fs::remove_all(dir_, ec);
        if (!spoolDir_.empty()) fs::remove_all(spoolDir_, ec);
    }

    // Every byte of the 17 by 9 picture equals the count, so expectRecords can work out the right
    // pixels from the line alone. The count is also the millisecond of the record's time. The
    // pixels die when this returns, so later steps can only use what the recorder took during the
    // call.
    void submit(int count) {
        InspectionRecord r;
        r.time = {2026, 12, 14, 9, 0, 0, count};
        r.computer = "PC";
        r.count = count;
        r.percent = "---%";
        std::vector<std::uint8_t> pixels(17 * 9 * 3, std::uint8_t(count));
        const FrameBuffer frame{pixels.data(), 17, 9};
        ASSERT_TRUE(recorder_.submit(r, &frame));
    }

    // Every line in order, once; every picture named there whole and right.
    void expectRecords(int last) {
        const std::string bytes = readBytes(fs::path(settings_.folder) / "20261214_PC.csv");
        ASSERT_EQ(bytes.compare(0, recordFileHeader().size(), recordFileHeader()), 0);
        std::size_t at = recordFileHeader().size();
        int expected = 1;
        std::uint64_t named = 0;
        while (at < bytes.size()) {
            // A last line without its line break fails here, so a torn write at the end of the
            // file cannot pass as a record.
            const std::size_t nl = bytes.find('\n', at);
            ASSERT_NE(nl, std::string::npos);
            InspectionRecord r;
            ASSERT_TRUE(parseRecordLine(bytes.substr(at, nl + 1 - at), r));
            at = nl + 1;
            // The counts must run 1, 2, 3 and so on; a lost, repeated or swapped record shows at
            // the first line that is out of step.
            EXPECT_EQ(r.count, expected++);
            if (r.picture.empty()) continue;
            ++named;
            std::string rel = r.picture;
            // The record names its picture with backslashes, which are ordinary name characters on
            // POSIX and would not lead into the day's folder.
            std::replace(rel.begin(), rel.end(), '\\', '/');
            FrameImage image;
            std::string error;
            ASSERT_TRUE(decodeBmp24(readBytes(fs::path(settings_.folder) / rel), image, error)) << error;
            EXPECT_EQ(image.pixels, std::vector<std::uint8_t>(17 * 9 * 3, std::uint8_t(r.count)));
        }
        EXPECT_EQ(expected, last + 1);
        // Each record either names a picture or is counted as having lost it: of 7 records, 5
        // named and 2 lost add up to 7.
        EXPECT_EQ(named + recorder_.status().picturesLost, std::uint64_t(last));
        for (const auto& entry : fs::recursive_directory_iterator(settings_.folder))
            EXPECT_TRUE(entry.is_directory() || entry.path().extension() == ".csv" || entry.path().extension() == ".bmp")
                << entry.path() << ": no temporary left";
    }

    fs::path dir_;
    fs::path spoolDir_;
    bool mounted_ = false;
    RecordSettings settings_;
    Recorder recorder_{platformRecordStorage(), RecorderThreading::Stepped};
};

// The first record goes in while there is room, so the day's file already exists when the space
// runs out. Five more are then submitted, each followed by one step against the full disk.
TEST_F(RecordRefusal, DiskFull) {
    submit(1);
    recorder_.runOnce();
    ASSERT_TRUE(fillUp(dir_ / "filler"));
    for (int i = 2; i <= 6; ++i) {
        submit(i);
        recorder_.runOnce();
    }
    // The line may still fit in the file's last page where a picture does not.
    EXPECT_EQ(recorder_.status().fault, RecordFault::DiskFull);
    EXPECT_EQ(recorder_.status().systemError, std::uint32_t(ENOSPC));

    fs::remove(dir_ / "filler");
    submit(7);
    // A return of 0 asks for another step at once. The limit of 10 steps turns a recorder that
    // never settles into a failed check below instead of a hang.
    for (int i = 0; i < 10 && recorder_.runOnce() == 0; ++i) {
    }
    EXPECT_EQ(recorder_.status().fault, RecordFault::None);
    EXPECT_EQ(recorder_.status().written, 7u);
    EXPECT_EQ(recorder_.status().dropped, 0u);
    expectRecords(7);
}

TEST_F(RecordRefusal, ReadOnly) {
    submit(1);
    recorder_.runOnce();
    ASSERT_TRUE(remount(dir_, MS_RDONLY));
    for (int i = 2; i <= 4; ++i) {
        submit(i);
        EXPECT_EQ(recorder_.runOnce(), Recorder::kRetryMs);
        EXPECT_EQ(recorder_.status().fault, RecordFault::ReadOnly);
    }
    // Only the record from before the remount counts as written; the other three are still
    // waiting.
    EXPECT_EQ(recorder_.status().written, 1u);
    ASSERT_TRUE(remount(dir_, 0));
    // One step after the storage recovers is enough to write all three waiting records, which
    // brings the count from 1 to 4.
    EXPECT_EQ(recorder_.runOnce(), Recorder::kIdleMs);
    EXPECT_EQ(recorder_.status().fault, RecordFault::None);
    EXPECT_EQ(recorder_.status().written, 4u);
    EXPECT_EQ(recorder_.status().picturesLost, 0u) << "pictures wait with their lines";
    expectRecords(4);
}

}  // namespace

#endif
