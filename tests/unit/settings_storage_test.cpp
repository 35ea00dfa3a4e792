// The settings file on storage that refuses writes, POSIX layer: a small
// tmpfs that is full (no space, or no inodes left), and one mounted
// read-only. Every write is dropped, the file stays byte for byte and no
// temporary is left; once the storage takes writes again the same write
// lands, so the refusal is what kept the file. Needs root for the mounts
// (CI runs as root); skipped otherwise.
#ifndef _WIN32

#include <gtest/gtest.h>
#include <sys/mount.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <ostream>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "app/settings.h"
#include "tests/unit/refusing_storage.h"

namespace {

namespace fs = std::filesystem;
using refusing_storage::fillUp;
using refusing_storage::readBytes;
using refusing_storage::remount;

// Sorted because directory_iterator gives no fixed order; two listings can then be compared
// directly as vectors.
std::vector<std::string> namesIn(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// Creates empty files until no inode is left.
int useUpInodes(const fs::path& dir) {
    int made = 0;
    // The cap ends the loop on storage without an inode limit. The names run without a gap from
    // inode-0 to inode-(made-1), which the matching unlock relies on.
    for (; made < 10000; ++made) {
        std::FILE* f = std::fopen((dir / ("inode-" + std::to_string(made))).c_str(), "wb");
        if (f == nullptr) break;
        std::fclose(f);
    }
    return made;
}

// The model store's 263 entries.
std::vector<std::pair<std::string, std::string>> modelEntries(int hue) {
    std::vector<std::pair<std::string, std::string>> entries;
    // Seeding with the hue makes the list repeatable: two calls with 200 give equal entries, so
    // the test can look up its expected value in a fresh list.
    std::mt19937 rng(static_cast<unsigned>(hue));
    // Values run from hue to hue + 10. AData1 is at index 0, so AData129 is at index 128.
    for (int i = 1; i <= 255; ++i) entries.emplace_back("AData" + std::to_string(i), std::to_string(hue + int(rng() % 11)));
    for (const char* k : {"ACapWidth", "ACapHeight", "ALeft", "ATop", "AWidth", "AHeight", "AJudge", "ABuzzer"})
        entries.emplace_back(k, std::to_string(hue));
    return entries;
}

// One way of making storage refuse writes, with the way back. unlock must undo what lock did,
// because the test then expects the directory listing from before the lock.
struct Refusal {
    const char* name;
    const char* options;  // tmpfs mount options
    bool fileExists;      // a settings file is there before the write
    // Makes the storage refuse writes; returns what it did, empty on failure.
    std::function<std::string(const fs::path& dir)> lock;
    std::function<bool(const fs::path& dir)> unlock;
};

void PrintTo(const Refusal& r, std::ostream* os) { *os << r.name; }

const Refusal kRefusals[] = {
    {"NoSpace", "size=64k", true,
     [](const fs::path& dir) { return fillUp(dir / "filler") ? std::string("filled") : std::string(); },
     [](const fs::path& dir) { return fs::remove(dir / "filler"); }},
    {"NoSpaceNoFile", "size=64k", false,
     [](const fs::path& dir) { return fillUp(dir / "filler") ? std::string("filled") : std::string(); },
     [](const fs::path& dir) { return fs::remove(dir / "filler"); }},
    {"NoInodes", "size=1m,nr_inodes=8", true,
     [](const fs::path& dir) {
         const int made = useUpInodes(dir);
         return made > 0 ? std::to_string(made) + " empty files" : std::string();
     },
     [](const fs::path& dir) {
         // fs::remove returns false for a name that does not exist, so the loop stops at the first
         // missing number.
         for (int i = 0; fs::remove(dir / ("inode-" + std::to_string(i))); ++i) {
         }
         return true;
     }},
    {"ReadOnlyMount", "size=1m", true,
     [](const fs::path& dir) { return remount(dir, MS_RDONLY) ? std::string("remounted ro") : std::string(); },
     [](const fs::path& dir) { return remount(dir, 0); }},
    {"ReadOnlyMountNoFile", "size=1m", false,
     [](const fs::path& dir) { return remount(dir, MS_RDONLY) ? std::string("remounted ro") : std::string(); },
     [](const fs::path& dir) { return remount(dir, 0); }},
};

class SettingsStorage : public ::testing::TestWithParam<Refusal> {
protected:
    void SetUp() override {
        // A skip in SetUp bypasses the test body but TearDown still runs, with dir_ empty and
        // mounted_ false at this point.
        if (::geteuid() != 0) GTEST_SKIP() << "needs root for tmpfs mounts";
        char pattern[] = "/tmp/quorlin-storage-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        dir_ = pattern;
        if (::mount("tmpfs", dir_.c_str(), "tmpfs", 0, GetParam().options) != 0) {
            // The text is taken before fs::remove, which may change errno.
            const std::string why = std::strerror(errno);
            fs::remove(dir_);
            // Emptied so that TearDown does not try to remove the directory a second time.
            dir_.clear();
            GTEST_SKIP() << "tmpfs mount refused: " << why;
        }
        mounted_ = true;
        setSettingsPath((dir_ / "quorlin.ini").string());
    }

    void TearDown() override {
        setSettingsPath(std::string());
        // A plain unmount fails while something still uses the mount; the lazy detach then takes
        // it out of the tree, so the mount point can be removed.
        if (mounted_ && ::umount(dir_.c_str()) != 0) ::umount2(dir_.c_str(), MNT_DETACH);
        std::error_code ec;
        if (!dir_.empty()) fs::remove_all(dir_, ec);
    }

    fs::path dir_;
    bool mounted_ = false;
};

TEST_P(SettingsStorage, WritesAreDroppedAndTheFileKept) {
    const Refusal& r = GetParam();
    const fs::path file = dir_ / "quorlin.ini";
    const std::string before = "; note\r\n[VideoCap]\r\nLeft=120\r\n  Top = -7 \r\nAData129=100\r\n";
    if (r.fileExists) {
        // The temporary stream is closed at the end of this statement, so the bytes are in the
        // file before the storage is locked.
        std::ofstream(file, std::ios::binary) << before;
    }
    const std::vector<std::string> namesBefore = namesIn(dir_);
    const std::string what = r.lock(dir_);
    ASSERT_FALSE(what.empty()) << "the storage could not be locked";
    // Locking may add files of its own, such as filler or inode-0, so the refused writes are
    // checked against this second listing.
    const std::vector<std::string> locked = namesIn(dir_);

    // Both the batch call and the single-entry call must be refused.
    writeSettings(modelEntries(200));
    writeSetting("Left", "333");
    writeSetting("Top", "444");

    EXPECT_EQ(namesIn(dir_), locked) << what;
    if (r.fileExists) {
        EXPECT_EQ(readBytes(file), before) << what;
        // Reading still works on locked storage and gives the old 120, not the refused 333.
        EXPECT_EQ(readSetting("Left", 0), 120);
        EXPECT_EQ(readSetting("AData129", 0), 100);
    } else {
        EXPECT_FALSE(fs::exists(file)) << what;
        EXPECT_EQ(readSetting("Left", 0), 0);
    }

    ASSERT_TRUE(r.unlock(dir_));
    // Shows that unlock took away all the helper files before the writes are repeated.
    EXPECT_EQ(namesIn(dir_), namesBefore);
    writeSettings(modelEntries(200));
    writeSetting("Left", "333");
    EXPECT_EQ(std::to_string(readSetting("AData129", 0)), modelEntries(200)[128].second);
    EXPECT_EQ(readSetting("Left", 0), 333);
    EXPECT_EQ(readSetting("ABuzzer", 0), 200);
    // Neither a temporary nor a helper file may remain beside the settings file.
    EXPECT_EQ(namesIn(dir_), std::vector<std::string>{"quorlin.ini"});
}

INSTANTIATE_TEST_SUITE_P(, SettingsStorage, ::testing::ValuesIn(kRefusals),
                         [](const ::testing::TestParamInfo<Refusal>& info) { return std::string(info.param.name); });

}  // namespace

#endif
