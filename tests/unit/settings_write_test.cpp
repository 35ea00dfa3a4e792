// Settings writes that meet resistance: the retries while another program
// holds the file, the write in place where the folder takes no new file, the
// faults a caller is told, and the temporaries a killed writer leaves. The
// decisions run against a fake platform with its own clock; the leftover
// sweep and the write in place also against the real file system.
#include "app/settings.h"
#include "app/settings_fs.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <random>
#include <string>
#include <vector>

#ifdef _WIN32
#include <process.h>
#else
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>
#endif

namespace fs = std::filesystem;

namespace {

// The process number in the 32-bit form that settingsTemporaryName takes, so a test can make a
// temporary that carries this very process's number.
std::uint32_t ownProcess() {
#ifdef _WIN32
    return std::uint32_t(_getpid());
#else
    return std::uint32_t(::getpid());
#endif
}

// A settings file in memory with a clock that only pauses move on. Each
// step costs 1 ms, as a real attempt costs a little time.
struct FakeFiles : SettingsFileSystem {
    // Empty stands for no file at all: read then answers Missing, which differs from a file of
    // zero bytes.
    std::optional<std::string> file;
    std::uint64_t now = 1000;
    std::uint64_t heldUntil = 0;  // replace reports InUse before this time
    // Until this time read reports InUse. It is separate from heldUntil, so a test can refuse the
    // read, the replace or both.
    std::uint64_t readersShutOutUntil = 0;
    SettingsFileStatus replaceFault;  // when not held: this fault, or the write
    SettingsFileStatus overwriteFault;
    SettingsFileStatus readFault;
    std::function<void(FakeFiles&)> duringPause;  // another writer, say
    int reads = 0, replaces = 0, overwrites = 0;
    std::vector<std::uint32_t> pauses;

    // The bytes are cleared before any fault is returned, so a failed read leaves no stale text
    // for the caller to build on. A shut-out comes before readFault, and readFault before a
    // missing file.
    SettingsFileStatus read(const std::string&, std::string& bytes) override {
        ++reads;
        ++now;
        bytes.clear();
        // The step's own millisecond has already been added. With a shut-out until 1500, a read
        // that brings the clock to 1499 is refused and one that brings it to 1500 goes through.
        if (now < readersShutOutUntil) return {SettingsFault::InUse, 32};
        if (!readFault.ok()) return readFault;
        if (!file) return {SettingsFault::Missing, 2};
        bytes = *file;
        return {};
    }
    // The stored file changes on the last step alone, so each refusal leaves the earlier contents
    // for the test to compare.
    SettingsFileStatus replace(const std::string&, const std::string& bytes) override {
        ++replaces;
        ++now;
        if (now < heldUntil) return {SettingsFault::InUse, 32};
        if (!replaceFault.ok()) return replaceFault;
        file = bytes;
        return {};
    }
    // heldUntil plays no part here: the write in place fails through overwriteFault and nothing
    // else.
    SettingsFileStatus overwrite(const std::string&, const std::string& bytes) override {
        ++overwrites;
        ++now;
        if (!overwriteFault.ok()) return overwriteFault;
        file = bytes;
        return {};
    }
    std::uint64_t milliseconds() override { return now; }
    // The pause is recorded and the clock moved before the hook runs, so a hook that looks at
    // pauses.size() counts the pause it is called from.
    void pause(std::uint32_t ms) override {
        pauses.push_back(ms);
        now += ms;
        if (duringPause) duringPause(*this);
    }
    // Adds up the requested pauses alone. The 1 ms steps are left out, so this is less than the
    // time that has passed on the clock.
    std::uint64_t paused() const {
        std::uint64_t sum = 0;
        for (std::uint32_t p : pauses) sum += p;
        return sum;
    }
};

const std::string kPath = "C:\\quorlin\\quorlin.ini";
// The memo line and the Left entry are not in kModel. They are there to show that a write keeps
// lines it was not asked about.
const std::string kBefore = "; memo\r\n[VideoCap]\r\nLeft=1\r\n";
const SettingsEntries kModel = {{"AData129", "113"}, {"AJudge", "10"}};
// kBefore with the model's entries added at the end of the section, in the model's order.
const std::string kAfter = "; memo\r\n[VideoCap]\r\nLeft=1\r\nAData129=113\r\nAJudge=10\r\n";

TEST(SettingsRetry, PausesDoubleFromTenMillisecondsUpToAQuarterSecond) {
    // The fifth doubling would give 320, so from attempt 5 on the cap of 250 holds.
    const std::uint32_t want[] = {10, 20, 40, 80, 160, 250, 250, 250};
    for (int attempt = 0; attempt < 8; ++attempt) EXPECT_EQ(settingsRetryPause(attempt), want[attempt]) << attempt;
    // A large attempt number has to reach the cap without the doubling overflowing, and a negative
    // one counts as the first attempt.
    EXPECT_EQ(settingsRetryPause(1000), 250u);
    EXPECT_EQ(settingsRetryPause(-1), 10u);
}

// A holder that lets go within the retry window costs a wait; one that
// holds on past it is reported as such, with the file as it was.
TEST(SettingsRetry, HeldFileIsWaitedForUpToTwoSeconds) {
    struct Case {
        const char* name;
        std::uint64_t heldFor;
        SettingsFault want;
    };
    // The holds lie on both sides of the two-second window. The last one is half the clock's
    // range, so adding the start time of 1000 does not wrap round to a moment already past.
    const Case cases[] = {
        {"not held", 0, SettingsFault::None},
        {"a scanner's moment", 30, SettingsFault::None},
        {"800 ms", 800, SettingsFault::None},
        {"just inside", 1900, SettingsFault::None},
        {"4 s", 4000, SettingsFault::InUse},
        {"for ever", ~std::uint64_t(0) / 2, SettingsFault::InUse},
    };
    for (const Case& c : cases) {
        FakeFiles f;
        f.file = kBefore;
        const std::uint64_t start = f.now;
        f.heldUntil = start + c.heldFor;
        // With the 30 ms hold the clock starts at 1000 and the file is free at 1030. Read and
        // replace end at 1002, refused; after 10 ms the second try ends at 1014, refused; after 20
        // ms the third ends at 1036 and succeeds.
        const SettingsFileStatus got = writeSettingsWith(f, kPath, kModel);
        EXPECT_EQ(got.fault, c.want) << c.name;
        EXPECT_EQ(*f.file, c.want == SettingsFault::None ? kAfter : kBefore) << c.name;
        EXPECT_EQ(f.reads, f.replaces) << c.name << ": the file is read afresh before every attempt";
        EXPECT_LE(f.paused(), settingsRetryMs) << c.name;
        // An attempt is one read and one replace at 1 ms each. The upper bound below allows for
        // that with 2 * f.replaces, on top of the longest pause of 250.
        if (c.want == SettingsFault::None) {
            EXPECT_GE(f.now, start + c.heldFor) << c.name;
            // Back-off: a hold is overshot by at most one pause.
            EXPECT_LE(f.now, start + c.heldFor + 250 + 2 * f.replaces) << c.name;
        } else {
            EXPECT_GE(f.now - start, settingsRetryMs) << c.name << ": gives up only after the whole window";
            // The 4 ms leave room for the last attempt, whose read and replace still cost 1 ms
            // each after the window has run out.
            EXPECT_LE(f.now - start, settingsRetryMs + 4) << c.name << ": and not much later";
            // The first five pauses make 310 ms, and about seven more of up to 250 fill the two
            // seconds. That is some thirteen attempts, so 20 leaves slack.
            EXPECT_LE(f.replaces, 20) << c.name << ": a few attempts, not a busy loop";
        }
        // The last pause is left out because the end of the window may cut it short. Writing i + 1
        // < size() rather than size() - 1 also keeps the loop from running when there was no
        // pause.
        for (std::size_t i = 0; i + 1 < f.pauses.size(); ++i)
            EXPECT_EQ(f.pauses[i], settingsRetryPause(int(i))) << c.name << " pause " << i;
    }
}

// The merge has to start from a new read on each attempt. If the text of the first read were kept
// and only the replace repeated, the line added during the wait would be lost.
TEST(SettingsRetry, LinesWrittenByAnotherCopyWhileWaitingAreKept) {
    FakeFiles f;
    f.file = kBefore;
    // The hold outlasts the second pause, at which only some 30 ms have gone by, so the other
    // writer's line arrives between two refused attempts.
    f.heldUntil = f.now + 300;
    f.duringPause = [](FakeFiles& self) {
        // Tests for exactly two pauses so that the line is added once, not again at each later
        // pause.
        if (self.pauses.size() == 2) self.file = *self.file + "Top=77\r\n";
    };
    EXPECT_TRUE(writeSettingsWith(f, kPath, kModel).ok());
    // Top=77 stands before the model's entries because they are added to the end of the section as
    // it was last read.
    EXPECT_EQ(*f.file, "; memo\r\n[VideoCap]\r\nLeft=1\r\nTop=77\r\nAData129=113\r\nAJudge=10\r\n");
}

// InUse from read is retried like InUse from replace, but the attempt ends at the read. Half a
// second of refused reads therefore leads to a single replace.
TEST(SettingsRetry, AHolderThatShutsReadersOutIsWaitedForToo) {
    FakeFiles f;
    f.file = kBefore;
    f.readersShutOutUntil = f.now + 500;
    EXPECT_TRUE(writeSettingsWith(f, kPath, kModel).ok());
    EXPECT_EQ(*f.file, kAfter);
    EXPECT_EQ(f.replaces, 1) << "nothing is replaced from a file that could not be read";
}

// Faults that waiting cannot mend come back at once, the file untouched.
TEST(SettingsRetry, LastingFaultsAreReportedAtOnce) {
    // InUse and FolderRefused are not in this list: the first is waited for and the second leads
    // to a write in place, each with its own test.
    const SettingsFault faults[] = {SettingsFault::ReadOnly,     SettingsFault::WriteProtected,
                                    SettingsFault::DiskFull,     SettingsFault::NoPermission,
                                    SettingsFault::NotAFile,     SettingsFault::Other};
    for (const SettingsFault fault : faults) {
        FakeFiles f;
        f.file = kBefore;
        // The system's error number travels with the fault, and the caller has to get both back
        // unchanged.
        f.replaceFault = {fault, 1234};
        const SettingsFileStatus got = writeSettingsWith(f, kPath, kModel);
        EXPECT_EQ(got.fault, fault) << int(fault);
        EXPECT_EQ(got.systemError, 1234u) << int(fault);
        EXPECT_EQ(f.replaces, 1) << int(fault);
        // NoPermission is among these faults too, so a refusal that concerns the file must not be
        // mistaken for FolderRefused, which alone leads to the write in place.
        EXPECT_EQ(f.overwrites, 0) << int(fault);
        EXPECT_TRUE(f.pauses.empty()) << int(fault);
        EXPECT_EQ(*f.file, kBefore) << int(fault);
    }
}

// The new text is built from the old. Replacing a file that is there but could not be read would
// throw away the lines nobody has seen.
TEST(SettingsRetry, UnreadableFileIsNeverReplaced) {
    FakeFiles f;
    f.file = kBefore;
    f.readFault = {SettingsFault::NoPermission, 5};
    EXPECT_EQ(writeSettingsWith(f, kPath, kModel).fault, SettingsFault::NoPermission);
    EXPECT_EQ(f.replaces, 0);
    EXPECT_EQ(*f.file, kBefore);
}

// A folder that takes no new file, with the file itself writable: the file
// is rewritten in place. Without a file there is nothing to rewrite.
TEST(SettingsRetry, FolderThatRefusesNewFilesGetsTheFileRewrittenInPlace) {
    struct Case {
        const char* name;
        bool fileThere;
        SettingsFault overwriteFault;
        SettingsFault want;
        int overwrites;
    };
    const Case cases[] = {
        {"writable file", true, SettingsFault::None, SettingsFault::None, 1},
        {"disk full on the rewrite", true, SettingsFault::DiskFull, SettingsFault::DiskFull, 1},
        {"no file yet", false, SettingsFault::None, SettingsFault::FolderRefused, 0},
    };
    for (const Case& c : cases) {
        FakeFiles f;
        // Left empty, the fake answers Missing to the read. That is no error for a writer, so the
        // replace is still tried and its FolderRefused is what the caller gets.
        if (c.fileThere) f.file = kBefore;
        f.replaceFault = {SettingsFault::FolderRefused, 5};
        // In the rows without a fault the status still carries 112, so these rows also need ok()
        // to go by the fault and not by the error number.
        f.overwriteFault = {c.overwriteFault, 112};
        EXPECT_EQ(writeSettingsWith(f, kPath, kModel).fault, c.want) << c.name;
        EXPECT_EQ(f.overwrites, c.overwrites) << c.name;
        // The EXPECT macros are built so that they can stand unbraced in an if-else chain; an else
        // here belongs to the if written above it.
        if (c.want == SettingsFault::None) EXPECT_EQ(*f.file, kAfter) << c.name;
        else if (c.fileThere) EXPECT_EQ(*f.file, kBefore) << c.name;
        else EXPECT_FALSE(f.file) << c.name;
    }
}

TEST(SettingsRetry, NothingToDoTouchesNothing) {
    FakeFiles f;
    f.file = kBefore;
    EXPECT_TRUE(writeSettingsWith(f, kPath, {{"Left", "1"}}).ok()) << "the file already says so";
    // An empty key and a value with a line break cannot be kept as one line of the file. Both
    // entries are dropped, and what remains is an empty request, which succeeds.
    EXPECT_TRUE(writeSettingsWith(f, kPath, {{"", "1"}, {"Top", "1\r\n"}}).ok()) << "nothing storable";
    EXPECT_EQ(f.replaces, 0);
    // An empty path is reported as a fault even though the entries themselves could be stored.
    EXPECT_EQ(writeSettingsWith(f, "", kModel).fault, SettingsFault::NoPath);
    EXPECT_EQ(*f.file, kBefore);
}

// Several numbers fold into one fault, so the retry has just InUse to look for. A number without a
// meaning of its own here, such as 87, becomes Other. The mapping works on plain numbers and is
// tested on each platform.
TEST(SettingsFaults, WindowsErrorNumbers) {
    const std::pair<std::uint32_t, SettingsFault> cases[] = {
        {0, SettingsFault::None},              {2, SettingsFault::Missing},
        {5, SettingsFault::NoPermission},      {1314, SettingsFault::NoPermission},
        {19, SettingsFault::WriteProtected},   {32, SettingsFault::InUse},
        {33, SettingsFault::InUse},            {303, SettingsFault::InUse},
        {1175, SettingsFault::InUse},          {1176, SettingsFault::InUse},
        {1224, SettingsFault::InUse},          {39, SettingsFault::DiskFull},
        {112, SettingsFault::DiskFull},        {1295, SettingsFault::DiskFull},
        {3, SettingsFault::Other},             {87, SettingsFault::Other},
    };
    for (const auto& [error, fault] : cases) EXPECT_EQ(settingsFaultFromWindowsError(error), fault) << error;
}

// --- Temporaries ------------------------------------------------------------------

TEST(SettingsTemporaries, NameCarriesTheProcessAndIsRecognisedExactly) {
    // The tail is the process in eight hex digits, a dash, the counter in eight digits and the low
    // 32 bits of the random number: 7 gives 00000007, and 0x1122334455667788 gives 55667788.
    const std::string name = settingsTemporaryName("quorlin.ini", 0x1234abcd, 7, 0x1122334455667788ull);
    EXPECT_EQ(name, "quorlin.ini.tmp.1234abcd-0000000755667788");
    std::uint32_t owner = 0;
    EXPECT_TRUE(settingsTemporaryOwner("quorlin.ini", name, owner));
    EXPECT_EQ(owner, 0x1234abcdu);
    // Case is ignored in the settings file's name alone. The hex digits must be lower case, as the
    // rows below show.
    EXPECT_TRUE(settingsTemporaryOwner("QUORLIN.INI", name, owner)) << "Windows names ignore case";

    // Near misses of the accepted name. The sweep deletes what this match accepts, so a looser
    // match would delete files that are not our temporaries.
    const char* strangers[] = {
        "quorlin.ini",
        "quorlin.ini.tmp.decoy1",
        "quorlin.ini.tmp.0123abcd",                     // an older shape
        "quorlin.ini.tmp.1234abcd-000000075566778",     // one digit short
        "quorlin.ini.tmp.1234abcd-00000007556677880",   // one too many
        "quorlin.ini.tmp.1234abcd_0000000755667788",
        "quorlin.ini.tmp.1234abcg-0000000755667788",
        "quorlin.ini.tmp.1234ABCD-0000000755667788",    // we write lower case only
        "quorlin.ini.bak.1234abcd-0000000755667788",
        "other.ini.tmp.1234abcd-0000000755667788",
    };
    for (const char* s : strangers) EXPECT_FALSE(settingsTemporaryOwner("quorlin.ini", s, owner)) << s;
}

// Gives each test a folder of its own with a small settings file in it, and removes the folder
// afterwards.
class SettingsLeftovers : public ::testing::Test {
protected:
    void SetUp() override {
        std::random_device seed;
        // Two random numbers in the name keep test runs that go on at the same time out of each
        // other's folders.
        dir_ = fs::temp_directory_path() / ("quorlin-leftovers-" + std::to_string(seed()) + std::to_string(seed()));
        fs::create_directories(dir_);
        file_ = dir_ / "quorlin.ini";
        // The unnamed stream closes at the end of the statement, so the bytes are on file before
        // the test goes on. Binary mode keeps \r\n as written.
        std::ofstream(file_, std::ios::binary) << "[VideoCap]\r\nLeft=1\r\n";
    }
    void TearDown() override {
        std::error_code ec;
        // The form with an error code does not throw, so a folder that cannot be removed does not
        // fail the test.
        fs::remove_all(dir_, ec);
    }
    // Left=666 differs from the real file's Left=1, so a leftover taken for the settings would
    // show. The name is returned so that a call can stand inside a list of expected names.
    std::string put(const std::string& name) {
        std::ofstream(dir_ / name, std::ios::binary) << "[VideoCap]\r\nLeft=666\r\n";
        return name;
    }
    std::vector<std::string> names() const {
        std::vector<std::string> out;
        for (const auto& e : fs::directory_iterator(dir_)) out.push_back(e.path().filename().string());
        // The order of a directory listing is unspecified; sorting makes it comparable.
        std::sort(out.begin(), out.end());
        return out;
    }
    fs::path dir_, file_;
};

// No process runs under this number on either system.
constexpr std::uint32_t kGoneProcess = 0x7ffffff0;

TEST_F(SettingsLeftovers, OnlyOurOwnShapeOfANoLongerRunningWriterGoes) {
    put(settingsTemporaryName("quorlin.ini", kGoneProcess, 1, 2));
    put(settingsTemporaryName("quorlin.ini", kGoneProcess, 3, 4));
    // Our own number at start-up is a former process's that had it.
    put(settingsTemporaryName("quorlin.ini", ownProcess(), 5, 6));
    // The names that must survive are gathered while the files are made: wrong shapes, and the
    // right shape for another settings file.
    std::vector<std::string> kept = {"quorlin.ini", put("quorlin.ini.tmp.decoy1"), put("quorlin.ini.tmp.0123abcd"),
                                     put("quorlin.ini.bak"),
                                     put(settingsTemporaryName("other.ini", kGoneProcess, 1, 2))};
#ifndef _WIN32
    // A running process of that number may be a copy in mid-write.
    kept.push_back(put(settingsTemporaryName("quorlin.ini", std::uint32_t(::getppid()), 7, 8)));
#endif
    std::sort(kept.begin(), kept.end());

    settingsRemoveLeftovers((dir_ / "quorlin.ini").string());
    EXPECT_EQ(names(), kept);
    std::ifstream in(file_, std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()),
              "[VideoCap]\r\nLeft=1\r\n");
}

// Where an open file can be unlinked, the first sweep may already remove it, so its survival is
// checked on Windows alone. After the holder closes, the second sweep must leave nothing on either
// system, and must cope with finding nothing to do.
TEST_F(SettingsLeftovers, OneStillOpenIsLeftAloneWhereOpenFilesCannotGo) {
    const std::string name = put(settingsTemporaryName("quorlin.ini", kGoneProcess, 1, 2));
    {
        // Append mode opens the file without emptying it.
        std::ofstream holder(dir_ / name, std::ios::binary | std::ios::app);
        ASSERT_TRUE(holder.is_open());
        settingsRemoveLeftovers((dir_ / "quorlin.ini").string());
#ifdef _WIN32
        // Opened without delete sharing: the delete is refused and the file stays.
        EXPECT_TRUE(fs::exists(dir_ / name));
#endif
    }
    settingsRemoveLeftovers((dir_ / "quorlin.ini").string());
    EXPECT_FALSE(fs::exists(dir_ / name));
}

TEST_F(SettingsLeftovers, StartUpClearsThemFromTheStartDirectory) {
    const std::string name = put(settingsTemporaryName("quorlin.ini", kGoneProcess, 1, 2));
    const fs::path saved = fs::current_path();
    fs::current_path(dir_);
    initSettings();
    // The current directory belongs to the whole process. It is put back before the checks, so a
    // failure cannot leave later tests in a folder that is about to be deleted.
    fs::current_path(saved);
    setSettingsPath(std::string());
    EXPECT_FALSE(fs::exists(dir_ / name));
    EXPECT_TRUE(fs::exists(file_));
}

#ifndef _WIN32
// A folder that takes no new file (immutable, which binds root too) holding
// a writable file: the write lands in place and leaves nothing beside it.
// A read-only file in it stays as it was.
TEST_F(SettingsLeftovers, ImmutableFolderGetsItsWritableFileRewrittenInPlace) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to make a folder immutable";
    // Reads the folder's flags, changes the immutable bit alone and writes them back, so other
    // flags survive. If the flags cannot be read, the && keeps the made-up value from being
    // written.
    auto setImmutable = [this](bool on) {
        const int fd = ::open(dir_.c_str(), O_RDONLY | O_DIRECTORY);
        if (fd < 0) return false;
        int flags = 0;
        bool ok = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
        flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
        ok = ok && ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
        ::close(fd);
        return ok;
    };
    // Both files must exist before the folder is made immutable, as none can be created
    // afterwards.
    const fs::path locked = dir_ / "locked.ini";
    std::ofstream(locked, std::ios::binary) << "[VideoCap]\r\nLeft=1\r\n";
    // Root can write past these bits, so the ReadOnly expected below cannot come from a refused
    // open alone.
    fs::permissions(locked, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    if (!setImmutable(true)) GTEST_SKIP() << "the file system has no immutable folders";

    setSettingsPath(file_.string());
    const SettingsFileStatus wrote = writeSettings({{"Left", "2"}, {"AData129", "113"}});
    // The new text is two bytes shorter. A write in place that did not cut the file to its new
    // length would leave the old final \r\n behind as an extra blank line.
    const SettingsFileStatus shrank = writeSettings({{"AData129", "7"}});
    setSettingsPath(locked.string());
    const SettingsFileStatus refused = writeSettings({{"Left", "2"}});
    setSettingsPath(std::string());
    // The listing is taken and the flag cleared before the results are checked. An assertion that
    // returned earlier would leave a folder that TearDown cannot delete.
    const std::vector<std::string> after = names();
    ASSERT_TRUE(setImmutable(false));

    EXPECT_TRUE(wrote.ok()) << int(wrote.fault);
    EXPECT_TRUE(shrank.ok()) << int(shrank.fault);
    std::ifstream in(file_, std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()),
              "[VideoCap]\r\nLeft=2\r\nAData129=7\r\n");
    EXPECT_EQ(refused.fault, SettingsFault::ReadOnly);
    EXPECT_EQ(after, (std::vector<std::string>{"locked.ini", "quorlin.ini"}));
}
#endif

}  // namespace
