// Crash test of the inspection records: starts record_crash_writer (natively,
// or the Windows build under Wine), kills it with SIGKILL at a random moment,
// starts it again with the next count, many times over, and after each kill
// checks what is on the disk:
//   - the file only ever grew (nothing written is rewritten), starts with the
//     header and holds it once,
//   - every line parses and is the record the writer made for its count,
//     except a last line without its line end (a torn line, which the next
//     run must end and leave alone),
//   - counts only rise, so no record is there twice; a count is skipped only
//     when it was submitted less than 1 s before a kill,
//   - every record submitted at least 1 s before the kill is in the file or
//     in the spool (whose files are read back as the recorder would),
//   - every picture a line names is there, complete, and holds the frame's
//     pixels; NG lines name one, OK lines none; no finished picture is torn.
// After the last kill the writer forwards what the spool still holds, and
// then every record submitted at least 1 s before a kill is in the file
// exactly once and the spool is empty.
// Prints the figures; exit 0 when every kill left good records.
//
//   record_crash_harness [--wine] --work DIR --kills N --max-delay-ms MS [--seed S] -- WRITER...
//
// A record counts as submitted when the writer has printed the next count
// (it prints each count just before submitting it), timed by this harness as
// it reads the line: that is no earlier than the submit itself.
#include <poll.h>
#include <signal.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "record/record_format.h"
#include "record/recorder.h"
#include "tests/crash/crash_harness.h"
#include "tests/crash/record_crash.h"
#include "tools/probe/bmp.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

struct Run {
    pid_t pid = -1;
    int out = -1;
    std::string partial;
    std::vector<std::pair<long long, Clock::time_point>> printed;  // count, when read
    std::vector<long long> dropped;
};

bool spawn(const CrashOptions& o, const std::vector<std::string>& args, Run& run) {
    run.pid = spawnWriter(o, args, &run.out);
    return run.pid > 0;
}

// Reads what the writer printed, for at most waitMs; false at its end.
bool readOutput(Run& run, int waitMs) {
    pollfd p{run.out, POLLIN, 0};
    if (::poll(&p, 1, waitMs) <= 0) return true;
    char buf[4096];
    const ssize_t n = ::read(run.out, buf, sizeof buf);
    if (n <= 0) return false;
    const Clock::time_point now = Clock::now();
    run.partial.append(buf, std::size_t(n));
    std::size_t nl;
    while ((nl = run.partial.find('\n')) != std::string::npos) {
        std::string line = run.partial.substr(0, nl);
        run.partial.erase(0, nl + 1);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.rfind("dropped ", 0) == 0)
            run.dropped.push_back(std::atoll(line.c_str() + 8));
        else if (!line.empty())
            run.printed.emplace_back(std::atoll(line.c_str()), now);
    }
    return true;
}

bool sameRecord(const InspectionRecord& a, const InspectionRecord& b) {
    return recordLine(a) == recordLine(b);
}

std::string shown(const std::string& s) {
    std::string out;
    for (unsigned char c : s) {
        if (c == '\r') out += "\\r";
        else if (c == '\n') out += "\\n";
        else out += char(c);
    }
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    CrashOptions o;
    o.kills = 100;
    o.maxDelayMs = 2500;
    if (!parseCrashOptions(argc, argv, "record_crash_harness", o)) return 2;
    ::signal(SIGPIPE, SIG_IGN);

    std::error_code ec;
    fs::remove_all(o.work, ec);
    const fs::path folder = o.work / "records";
    const fs::path spool = o.work / "record-spool";
    fs::create_directories(o.work);
    const fs::path file = folder / recordFileName(crashRecord(1).time, kCrashComputer);
    std::printf("crash test of the inspection records (%s), seed %u: %d kills, random delays up to %d ms\n",
                o.wine ? "Win32 layer, under Wine" : "POSIX layer", o.seed, o.kills, o.maxDelayMs);

    std::mt19937 rng(o.seed);
    std::uniform_int_distribution<int> delayMs(0, o.maxDelayMs);
    const std::string header = recordFileHeader();
    const std::string headerText = header.substr(3);

    std::string prev;             // the file as the last check saw it
    std::size_t checkedTo = 0;    // lines before this offset are checked
    std::set<std::size_t> torn;   // offsets of lines a kill left without a line end
    std::set<std::string> picturesSeen;
    std::set<long long> required;  // submitted at least 1 s before a kill
    std::set<long long> inFile;
    long long next = 1, lastInFile = 0, lastSubmitted = 0;
    long long submitted = 0, lostAtKills = 0, pictures = 0, repaired = 0, duplicated = 0, spooledAtKills = 0;
    long long maxLost = 0;
    double oldestLostMs = 0;
    int failures = 0, kills = 0, killsWithOldRecords = 0;

    // Checks the lines added since the last look; empty when they are good.
    const auto checkNewLines = [&](const std::string& bytes) {
        std::string problem;
        if (bytes.compare(0, prev.size(), prev) != 0) return std::string("bytes written earlier changed");
        if (!bytes.empty() && bytes.compare(0, header.size(), header) != 0)
            return std::string("the file does not start with the header");
        if (bytes.find(headerText, header.size()) != std::string::npos)
            return std::string("the header is in the file twice");
        std::size_t at = checkedTo == 0 ? std::min(header.size(), bytes.size()) : checkedTo;
        while (problem.empty() && at < bytes.size()) {
            const std::size_t nl = bytes.find('\n', at);
            if (nl == std::string::npos) {
                torn.insert(at);
                break;
            }
            const std::string line = bytes.substr(at, nl + 1 - at);
            const std::size_t lineAt = at;
            at = nl + 1;
            checkedTo = at;
            if (torn.count(lineAt)) {
                // Ended by the next run; readers skip it.
                ++repaired;
                continue;
            }
            InspectionRecord r;
            if (line.size() < 2 || line[line.size() - 2] != '\r' || !parseRecordLine(line, r))
                return "line \"" + shown(line) + "\" does not parse";
            InspectionRecord expected = crashRecord(r.count);
            if (crashRecordIsNg(r.count)) expected.picture = recordPictureName(expected);
            if (!sameRecord(r, expected))
                return "line \"" + shown(line) + "\" is not record " + std::to_string(r.count) + " (" +
                       (r.picture.empty() ? "no picture" : r.picture) + ")";
            if (inFile.count(r.count)) {
                ++duplicated;
                return "record " + std::to_string(r.count) + " is in the file twice";
            }
            if (r.count <= lastInFile) return "record " + std::to_string(r.count) + " after " + std::to_string(lastInFile);
            if (r.count > lastSubmitted) return "record " + std::to_string(r.count) + " was never submitted";
            for (long long k = lastInFile + 1; k < r.count; ++k)
                if (required.count(k))
                    return "record " + std::to_string(k) + ", submitted at least 1 s before a kill, is missing before " +
                           std::to_string(r.count);
            lastInFile = r.count;
            inFile.insert(r.count);
            if (!r.picture.empty()) {
                std::string rel = r.picture;
                std::replace(rel.begin(), rel.end(), '\\', '/');
                FrameImage image;
                std::string error;
                if (!decodeBmp24(readBytes(folder / rel), image, error)) return "picture " + rel + ": " + error;
                if (image.width != kCrashFrameWidth || image.height != kCrashFrameHeight ||
                    image.pixels != crashFramePixels(r.count))
                    return "picture " + rel + " holds other pixels";
                picturesSeen.insert(fs::path(rel).filename().string());
                ++pictures;
            }
        }
        return problem;
    };
    // The counts the spool holds, read back as the recorder reads them.
    const auto spooled = [&](std::string& problem) {
        std::set<long long> counts;
        if (!fs::exists(spool)) return counts;
        for (const auto& entry : fs::directory_iterator(spool)) {
            std::uint64_t sequence = 0;
            std::size_t records = 0;
            std::vector<SpooledRecord> read;
            if (!spoolFileNameParts(entry.path().filename().string(), sequence, records)) continue;
            if (!parseSpoolFile(readBytes(entry.path()), read) || read.size() != records) {
                // Under Wine a deletion the killed writer had begun can land a moment after its
                // end: a file gone by now was being removed, its records forwarded.
                if (fs::exists(entry.path()))
                    problem = "spool file " + entry.path().filename().string() + " does not read back";
                continue;
            }
            for (const SpooledRecord& spooled : read) {
                InspectionRecord r;
                if (!parseRecordLine(spooled.line, r) || recordLine(r) != spooled.line)
                    problem = "spool file " + entry.path().filename().string() + " does not read back";
                else
                    counts.insert(r.count);
            }
        }
        return counts;
    };

    for (int kill = 1; kill <= o.kills && failures < 5; ++kill) {
        ++kills;
        const long long first = next;
        Run run;
        if (!spawn(o, {forWriter(o, folder), forWriter(o, spool), std::to_string(first)}, run)) {
            std::printf("FAIL  cannot start the writer\n");
            return 1;
        }
        // The delay counts from the first record, not from the start (Wine
        // takes a while to start a program).
        const Clock::time_point started = Clock::now();
        bool open = true;
        while (open && run.printed.empty() && Clock::now() - started < std::chrono::seconds(60))
            open = readOutput(run, 50);
        if (run.printed.empty()) {
            ::kill(run.pid, SIGKILL);
            ::waitpid(run.pid, nullptr, 0);
            std::printf("FAIL  kill %d: the writer printed nothing\n", kill);
            return 1;
        }
        const Clock::time_point killAt = Clock::now() + std::chrono::milliseconds(delayMs(rng));
        while (open && Clock::now() < killAt) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(killAt - Clock::now()).count();
            open = readOutput(run, int(std::max<long long>(0, std::min<long long>(left, 20))));
        }
        const Clock::time_point killed = Clock::now();
        ::kill(run.pid, SIGKILL);
        int status = 0;
        ::waitpid(run.pid, &status, 0);
        while (open) open = readOutput(run, 1000);
        ::close(run.out);
        if (!WIFSIGNALED(status)) {
            std::printf("FAIL  kill %d: the writer ended by itself (status %d)\n", kill, status);
            return 1;
        }

        std::string problem;
        const long long lastPrinted = run.printed.back().first;
        for (std::size_t p = 0; p < run.printed.size(); ++p)
            if (run.printed[p].first != first + static_cast<long long>(p) && problem.empty())
                problem = "the writer printed " + std::to_string(run.printed[p].first) + " out of turn";
        if (!run.dropped.empty() && problem.empty())
            problem = "submit refused record " + std::to_string(run.dropped.front());
        // Record k was surely submitted once k+1 was printed.
        long long mustHave = first - 1;
        for (std::size_t p = 1; p < run.printed.size(); ++p)
            if (killed - run.printed[p].second >= std::chrono::seconds(1)) mustHave = run.printed[p - 1].first;
        if (mustHave >= first) ++killsWithOldRecords;
        for (long long k = first; k <= mustHave; ++k) required.insert(k);
        submitted += lastPrinted - first + 1;
        lastSubmitted = lastPrinted;

        const std::string bytes = readBytes(file);
        if (problem.empty()) problem = checkNewLines(bytes);
        const std::set<long long> inSpool = spooled(problem);
        for (long long k : required)
            if (problem.empty() && k > lastInFile && !inSpool.count(k))
                problem = "record " + std::to_string(k) +
                          ", submitted at least 1 s before the kill, is neither in the file nor in the spool";
        long long lost = 0;
        long long oldestLost = -1;
        for (long long k = first; k <= lastPrinted; ++k) {
            if (inFile.count(k)) continue;
            if (inSpool.count(k)) {
                ++spooledAtKills;
                continue;
            }
            ++lost;
            if (oldestLost < 0) oldestLost = k;
        }
        lostAtKills += lost;
        maxLost = std::max(maxLost, lost);
        // How long before the kill the first record kept nowhere was printed.
        for (const auto& p : run.printed)
            if (p.first == oldestLost)
                oldestLostMs = std::max(oldestLostMs, std::chrono::duration<double, std::milli>(killed - p.second).count());
        if (!problem.empty()) {
            ++failures;
            std::printf("FAIL  kill %d (records from %lld): %s\n", kill, first, problem.c_str());
            fs::copy_file(file, o.work / ("failed-" + std::to_string(kill) + ".csv"),
                          fs::copy_options::overwrite_existing, ec);
        } else if (kill <= 3 || kill % 20 == 0) {
            std::printf("      kill %d: %lld submitted, %lld of them at least 1 s before the kill, %zu waiting in the "
                        "spool, %lld kept nowhere\n",
                        kill, lastPrinted - first + 1, mustHave - first + 1, inSpool.size(), lost);
        }
        prev = bytes;
        next = lastPrinted + 1;
    }

    // The last run's spool forwarded by a run that only forwards.
    long long missing = 0;
    {
        const pid_t pid = spawnWriter(o, {forWriter(o, folder), forWriter(o, spool), "forward"});
        int status = -1;
        pid_t done = 0;
        const Clock::time_point end = Clock::now() + std::chrono::seconds(120);
        while (pid > 0 && (done = ::waitpid(pid, &status, WNOHANG)) == 0 && Clock::now() < end)
            ::usleep(20000);
        if (pid > 0 && done == 0) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
        }
        std::string problem;
        if (pid <= 0 || done != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
            problem = "the forwarding run did not end well (status " + std::to_string(status) + ")";
        const std::string bytes = readBytes(file);
        if (problem.empty()) problem = checkNewLines(bytes);
        for (long long k : required) missing += !inFile.count(k);
        if (problem.empty() && missing > 0) problem = std::to_string(missing) + " required records are not in the file";
        if (problem.empty() && !spooled(problem).empty()) problem = "the spool still holds records";
        if (!problem.empty()) {
            ++failures;
            std::printf("FAIL  after the last kill: %s\n", problem.c_str());
        }
    }

    // No finished picture is torn, and only the ones named in lines (or their
    // temporaries) are there.
    int temporaries = 0, unnamed = 0;
    if (fs::exists(folder / "pictures")) {
        for (const auto& entry : fs::recursive_directory_iterator(folder / "pictures")) {
            if (!entry.is_regular_file()) continue;
            const std::string name = entry.path().filename().string();
            if (name.size() > 4 && name.compare(name.size() - 4, 4, ".tmp") == 0) {
                ++temporaries;
                continue;
            }
            FrameImage image;
            std::string error;
            if (!decodeBmp24(readBytes(entry.path()), image, error)) {
                ++failures;
                std::printf("FAIL  picture %s is torn: %s\n", name.c_str(), error.c_str());
            }
            if (!picturesSeen.count(name)) ++unnamed;
        }
    }
    std::printf("kills: %d (%d with records submitted at least 1 s before); records submitted: %lld; submitted at "
                "least 1 s before a kill: %zu; of those missing at the end: %lld; duplicated: %lld; in the file at "
                "the end: %zu; waiting in the spool at kills (forwarded by the next run): %lld; kept nowhere at "
                "kills: %lld (at most %lld at one kill, the oldest printed %.0f ms before it); pictures checked: "
                "%lld; pictures no line names: %d; temporaries left by kills: %d; torn lines: %zu, ended by the "
                "next run: %lld\n",
                kills, killsWithOldRecords, submitted, required.size(), missing, duplicated, inFile.size(),
                spooledAtKills, lostAtKills, maxLost, oldestLostMs, pictures, unnamed, temporaries, torn.size(),
                repaired);
    if (failures > 0) {
        std::printf("FAIL  %d kill(s) left bad records (kept in %s)\n", failures, o.work.c_str());
        return 1;
    }
    std::printf("PASS  every kill left the records whole, in order, once, and everything older than 1 s kept\n");
    fs::remove_all(o.work, ec);
    return 0;
}
