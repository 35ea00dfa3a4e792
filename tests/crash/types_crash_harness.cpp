// Crash test of the product types: starts types_crash_writer (natively, or
// the Windows build under Wine), kills it with SIGKILL at a random moment,
// starts it again from the change the file does not hold yet, many times
// over, and after each kill checks that the settings file is, byte for byte,
// the state before the interrupted change or the state after it (replayed
// here in memory from the same start), never a mix of the library and
// [VideoCap], and that it reads as a library without faults.
// Prints the figures; exit 0 when every kill left one of the two states.
//
//   types_crash_harness [--wine] --work DIR --kills N --max-delay-ms MS [--seed S] -- WRITER...
#include <signal.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <optional>
#include <thread>
#include <vector>

#include "tests/crash/crash_harness.h"
#include "tests/crash/types_crash.h"

namespace fs = std::filesystem;

namespace {

void writeBytes(const fs::path& p, const std::string& bytes) {
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out << bytes;
}

std::optional<std::pair<long long, char>> statusOf(const fs::path& p) {
    const std::string s = readBytes(p);
    long long k = 0;
    char phase = 0;
    if (std::sscanf(s.c_str(), "%lld %c", &k, &phase) != 2 || (phase != 'B' && phase != 'E')) return std::nullopt;
    return std::make_pair(k, phase);
}

}  // namespace

int main(int argc, char** argv) {
    CrashOptions o;
    if (!parseCrashOptions(argc, argv, "types_crash_harness", o)) return 2;
    std::error_code ec;
    fs::remove_all(o.work, ec);
    const fs::path folder = o.work / "settings";
    const fs::path file = folder / "quorlin.ini";
    const fs::path statusFile = o.work / "status";
    fs::create_directories(folder);
    std::printf("crash test of the product types (%s), seed %u: %d kills, random delays up to %d ms\n",
                o.wine ? "Win32 layer, under Wine" : "POSIX layer", o.seed, o.kills, o.maxDelayMs);

    // states[k]: the file after changes 1..k.
    std::vector<std::string> states{typesCrashStart()};
    const auto state = [&](long long k) -> const std::string& {
        while (static_cast<long long>(states.size()) <= k)
            states.push_back(typesCrashChange(states.back(), static_cast<long long>(states.size())));
        return states[std::size_t(k)];
    };
    writeBytes(file, states[0]);

    std::mt19937 rng(o.seed);
    std::uniform_int_distribution<int> delayUs(0, o.maxDelayMs * 1000);
    long long held = 0;  // the change the file holds
    int failures = 0, before = 0, after = 0, between = 0;
    for (int kill = 1; kill <= o.kills && failures < 5; ++kill) {
        writeBytes(statusFile, "");
        const long long first = held + 1;
        const pid_t pid = spawnWriter(o, {forWriter(o, file), forWriter(o, statusFile), std::to_string(first)});
        if (pid < 0) {
            std::printf("FAIL  cannot start the writer\n");
            return 1;
        }
        // The delay counts from the writer's first change (Wine takes a while to start).
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        int status = 0;
        bool exited = false;
        while (!statusOf(statusFile) && std::chrono::steady_clock::now() < deadline) {
            if (::waitpid(pid, &status, WNOHANG) == pid) {
                exited = true;
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        if (!exited) {
            std::this_thread::sleep_for(std::chrono::microseconds(delayUs(rng)));
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
        }
        if (exited || !WIFSIGNALED(status)) {
            std::printf("FAIL  kill %d: the writer ended by itself (status %d)\n", kill, status);
            return 1;
        }
        const auto st = statusOf(statusFile);
        const std::string bytes = readBytes(file);
        std::string problem;
        std::string verdict;
        if (!st) {
            verdict = "before the first change";
            if (bytes != state(held)) problem = "the file changed although no change had begun";
        } else {
            const long long k = st->first;
            if (bytes == state(k)) {
                held = k;
                verdict = st->second == 'E' ? "between changes" : "mid-change, all new";
                ++(st->second == 'E' ? between : after);
            } else if (st->second == 'B' && bytes == state(k - 1)) {
                held = k - 1;
                verdict = "mid-change, all old";
                ++before;
            } else {
                problem = "change " + std::to_string(k) + " (" + st->second + "): the file is neither the state before it nor after it";
            }
        }
        if (problem.empty()) {
            const TypeLibrary library = parseTypeLibrary(bytes);
            if (!library.problems.empty()) problem = "the library reads with a fault: " + library.problems[0];
            else if (library.active != 0 && !typeHoldsModel(*findType(library, library.active), modelRecordIn(bytes)))
                problem = "the active type and [VideoCap] hold different models";
        }
        if (!problem.empty()) {
            ++failures;
            std::printf("FAIL  kill %d: %s\n--- file ---\n%s\n", kill, problem.c_str(), bytes.c_str());
        } else if (kill <= 3 || kill % 25 == 0) {
            std::printf("ok    kill %d: %s, the file holds change %lld\n", kill, verdict.c_str(), held);
        }
    }
    std::printf("%lld changes made; kills mid-change: %d all old, %d all new; between changes: %d; %d failed\n", held,
                before, after, between, failures);
    return failures == 0 ? 0 : 1;
}
