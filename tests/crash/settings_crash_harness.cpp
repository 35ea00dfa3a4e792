// Crash test of the settings file: starts settings_crash_writer (natively, or
// the Windows build under Wine), kills it with SIGKILL at a random moment,
// and checks what it left, many times over:
//   - the file parses and every key the model store writes is there once,
//   - each of them holds its value from before the interrupted store or the
//     one that store writes (exactly: the writer's stores are replayed),
//   - every other line (other sections, comments, window position keys, odd
//     spacing, a second VideoCap section, a last line without a line end)
//     is byte for byte what it was,
//   - the temporary files that kills leave behind, and a planted decoy, never
//     change what readSetting reads.
// Prints the figures; exit 0 when every kill left a good file.
//
//   settings_crash_harness [--wine] --work DIR --kills N --max-delay-ms MS [--seed S] -- WRITER...
//
// The seed of the delays is printed, so a failing run can be repeated.
// WRITER... starts the writer ("wine writer.exe" for the Windows build); with
// --wine the writer is given Windows paths (Z:\...).
#include <signal.h>
#include <sys/stat.h>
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
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "app/settings.h"
#include "tests/crash/crash_harness.h"

namespace fs = std::filesystem;

namespace {

using Values = std::map<std::string, std::string>;

std::vector<std::string> storeKeys() {
    std::vector<std::string> keys;
    for (int i = 1; i <= 255; ++i) keys.push_back("AData" + std::to_string(i));
    for (const char* k : {"ACapWidth", "ACapHeight", "ALeft", "ATop", "AWidth", "AHeight", "AJudge", "ABuzzer"})
        keys.push_back(k);
    return keys;
}

const std::vector<std::string> kKeys = storeKeys();

// Everything the store does not own, around the keys it does: comments in
// UTF-8 and Shift_JIS, other sections (one holding store key names), the
// window position keys with odd spacing, store keys spelt and spaced oddly
// (the store keeps the spelling), an LF-only line, a second VideoCap section
// (only the first counts) and a last line without a line end.
const char kDecorated[] =
    "; \xe3\x82\xbd\xe3\x83\xab\xe3\x83\x99\xe3\x83\x8a settings\r\n"
    "; \x83\x5c\x83\x8b\x83\x78\x83\x69 = Shift_JIS\r\n"
    "[Window]\r\n"
    "AData1=keep other section\r\n"
    "\r\n"
    "[VideoCap]\r\n"
    "  Left =  123 \r\n"
    "Top=\t-45\r\n"
    "; hand-written note\r\n"
    "adata7 = 100\r\n"
    "\t\r\n"
    "ACapWidth=1\n"
    "IoUse=1\r\n"
    "  AData129  =  0   \r\n"
    "# note without an equals sign\r\n"
    "\r\n"
    "[VIDEOCAP]\r\n"
    "AData1=second section\r\n"
    "[Other]\r\n"
    "ABuzzer=keep\r\n"
    "Trailing=no line end";

void writeBytes(const fs::path& p, const std::string& bytes) {
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), std::streamsize(bytes.size()));
}

// Runs the writer to its end; false when it fails.
bool runWriter(const CrashOptions& o, const std::vector<std::string>& args) {
    const pid_t pid = spawnWriter(o, args);
    if (pid < 0) return false;
    int status = 0;
    if (::waitpid(pid, &status, 0) != pid) return false;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

std::string trim(const std::string& s) {
    const char* blanks = " \t\r\v\f";
    const std::size_t b = s.find_first_not_of(blanks);
    if (b == std::string::npos) return std::string();
    return s.substr(b, s.find_last_not_of(blanks) - b + 1);
}

std::string lower(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    return s;
}

std::vector<std::string> linesOf(const std::string& bytes) {
    std::vector<std::string> lines;
    std::size_t at = 0;
    while (at < bytes.size()) {
        const std::size_t nl = bytes.find('\n', at);
        const std::size_t end = nl == std::string::npos ? bytes.size() : nl + 1;
        lines.push_back(bytes.substr(at, end - at));
        at = end;
    }
    return lines;
}

// The baseline's store-owned lines: their index and the key's spelling in
// the file, found as the private-profile reader would (first VideoCap
// section, names without case).
struct Layout {
    std::vector<std::string> lines;
    std::map<std::size_t, std::string> owned;  // line index -> spelling
    std::map<std::string, std::string> spelling;  // key -> spelling
};

std::optional<Layout> layoutOf(const std::string& bytes, std::string& problem) {
    Layout l;
    l.lines = linesOf(bytes);
    std::map<std::string, std::string> wanted;
    for (const std::string& k : kKeys) wanted[lower(k)] = k;
    int section = 0;  // 0 before, 1 in the first VideoCap section, 2 after
    for (std::size_t i = 0; i < l.lines.size(); ++i) {
        const std::string text = trim(l.lines[i].substr(0, l.lines[i].find('\n')));
        if (!text.empty() && text[0] == '[' && text.find(']') != std::string::npos) {
            const std::string name = lower(trim(text.substr(1, text.find(']') - 1)));
            if (section == 1) section = 2;
            if (section == 0 && name == "videocap") section = 1;
            continue;
        }
        const std::size_t eq = text.find('=');
        if (section != 1 || eq == std::string::npos) continue;
        const std::string name = trim(text.substr(0, eq));
        const auto it = wanted.find(lower(name));
        if (it == wanted.end()) continue;
        if (l.spelling.count(it->second)) {
            problem = "key " + it->second + " twice in the section";
            return std::nullopt;
        }
        l.spelling[it->second] = name;
        l.owned[i] = name;
    }
    if (l.spelling.size() != kKeys.size()) {
        problem = std::to_string(l.spelling.size()) + " of the " + std::to_string(kKeys.size()) + " keys in the section";
        return std::nullopt;
    }
    return l;
}

std::string shown(const std::string& s) {
    std::string out;
    for (unsigned char c : s) {
        if (c == '\r') out += "\\r";
        else if (c == '\n') out += "\\n";
        else if (c < 0x20 || c >= 0x7f) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\x%02x", c);
            out += buf;
        } else out += char(c);
    }
    return out;
}

bool plainDecimal(const std::string& v) {
    std::size_t i = !v.empty() && v[0] == '-' ? 1 : 0;
    if (i >= v.size() || (v[i] == '0' && v.size() - i > 1)) return false;
    for (; i < v.size(); ++i)
        if (v[i] < '0' || v[i] > '9') return false;
    return true;
}

// The values of the store's keys in the file, checked against the baseline's
// lines: owned lines are "Spelling=decimal\r\n" at the same place, every
// other line is the same bytes. Empty problem when all is well.
Values valuesIn(const std::string& bytes, const Layout& base, std::string& problem) {
    Values v;
    const std::vector<std::string> lines = linesOf(bytes);
    if (lines.size() != base.lines.size()) {
        problem = std::to_string(lines.size()) + " lines, the baseline has " + std::to_string(base.lines.size());
        return v;
    }
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const auto owned = base.owned.find(i);
        if (owned == base.owned.end()) {
            if (lines[i] != base.lines[i]) {
                problem = "line " + std::to_string(i + 1) + " \"" + shown(lines[i]) + "\" was \"" +
                          shown(base.lines[i]) + "\"";
                return v;
            }
            continue;
        }
        const std::string& name = owned->second;
        const std::string& line = lines[i];
        if (line.compare(0, name.size() + 1, name + "=") != 0 || line.size() < name.size() + 3 ||
            line.compare(line.size() - 2, 2, "\r\n") != 0 ||
            !plainDecimal(line.substr(name.size() + 1, line.size() - name.size() - 3))) {
            problem = "line " + std::to_string(i + 1) + " \"" + shown(line) + "\" is not " + name + "=decimal";
            return v;
        }
        std::string key;
        for (const auto& kv : base.spelling)
            if (kv.second == name) key = kv.first;
        v[key] = line.substr(name.size() + 1, line.size() - name.size() - 3);
    }
    // The product's own parser must agree with the line view.
    for (const std::string& k : kKeys) {
        const std::optional<std::string> found = iniFindValue(bytes, k);
        if (!found || *found != v[k]) {
            problem = "iniFindValue(" + k + ") gives " + (found ? "\"" + *found + "\"" : "nothing") + ", the line " +
                      v[k];
            return v;
        }
    }
    return v;
}

Values replayed(const CrashOptions& o, long long k, std::map<long long, Values>& cache, std::string& problem) {
    const auto hit = cache.find(k);
    if (hit != cache.end()) return hit->second;
    const fs::path folder = o.work / "replay";
    fs::create_directories(folder);
    if (!runWriter(o, {"replay", std::to_string(k), std::to_string(k), forWriter(o, folder)})) {
        problem = "the writer's replay of store " + std::to_string(k) + " failed";
        return {};
    }
    const std::string bytes = readBytes(folder / ("store-" + std::to_string(k) + ".ini"));
    Values v;
    for (const std::string& key : kKeys) {
        const std::optional<std::string> found = iniFindValue(bytes, key);
        if (!found) {
            problem = "replayed store " + std::to_string(k) + " has no " + key;
            return {};
        }
        v[key] = *found;
    }
    cache[k] = v;
    return v;
}

// "k B" or "k E", or nothing when the writer never got that far.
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
    o.kills = 200;
    o.maxDelayMs = 40;
    if (!parseCrashOptions(argc, argv, "settings_crash_harness", o)) return 2;

    std::error_code ec;
    fs::remove_all(o.work, ec);
    const fs::path folder = o.work / "settings";
    const fs::path file = folder / "quorlin.ini";
    const fs::path statusFile = o.work / "status";
    fs::create_directories(folder);
    std::printf("crash test of the settings file (%s), seed %u: %d kills, random delays up to %d ms\n",
                o.wine ? "Win32 layer, under Wine" : "POSIX layer", o.seed, o.kills, o.maxDelayMs);

    // The baseline: the decorated file after one store by the writer itself.
    writeBytes(file, kDecorated);
    if (!runWriter(o, {"once", forWriter(o, file), "0"})) {
        std::printf("FAIL  the writer's first store did not run\n");
        return 1;
    }
    const std::string baseBytes = readBytes(file);
    std::string problem;
    const std::optional<Layout> base = layoutOf(baseBytes, problem);
    std::map<long long, Values> cache;
    if (!base) {
        std::printf("FAIL  the first store: %s\n%s\n", problem.c_str(), shown(baseBytes).c_str());
        return 1;
    }
    Values now = valuesIn(baseBytes, *base, problem);
    const Values first = replayed(o, 0, cache, problem);
    if (!problem.empty() || now != first) {
        std::printf("FAIL  the first store: %s\n", problem.empty() ? "values differ from its replay" : problem.c_str());
        return 1;
    }

    // A decoy where killed writes leave their temporaries: values no store writes.
    std::string decoy = "[VideoCap]\r\n";
    for (const std::string& k : kKeys) decoy += k + "=7777\r\n";
    writeBytes(folder / "quorlin.ini.tmp.decoy1", decoy);
    setSettingsPath(file.string());

    std::mt19937 rng(o.seed);
    std::uniform_int_distribution<int> delayUs(0, o.maxDelayMs * 1000);
    long long next = 1;
    // The store the file holds whole, or -1 after a mixed kill. Each run
    // starts with the other model, so that every key changes.
    long long fileStore = 0;
    int failures = 0, beforeFirst = 0, between = 0, midBurst = 0, allOld = 0, allNew = 0, mixed = 0;
    long long stores = 0, unchanged = 0;
    int layerReads = 0;
    std::string prevBytes = baseBytes;
    Values prev = now;
    int kills = 0;
    for (int kill = 1; kill <= o.kills && failures < 5; ++kill) {
        ++kills;
        writeBytes(statusFile, "");
        if (fileStore >= 0 && (next - fileStore) % 2 == 0) ++next;
        const long long s = next;
        const pid_t pid = spawnWriter(o, {"loop", forWriter(o, file), forWriter(o, statusFile), std::to_string(s)});
        if (pid < 0) {
            std::printf("FAIL  cannot start the writer\n");
            return 1;
        }
        // The delay counts from the writer's first store, not from its start
        // (Wine takes a while to start a program).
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
        const std::string statusText = readBytes(statusFile);
        const auto st = statusOf(statusFile);
        // The killed process must really be the writer: nothing moves any more.
        std::this_thread::sleep_for(std::chrono::milliseconds(o.wine ? 200 : 20));
        if (readBytes(statusFile) != statusText) {
            std::printf("FAIL  kill %d: the writer still runs after SIGKILL\n", kill);
            return 1;
        }

        const std::string bytes = readBytes(file);
        problem.clear();
        now = valuesIn(bytes, *base, problem);
        std::string verdict;
        if (problem.empty()) {
            if (!st) {
                ++beforeFirst;
                verdict = "before the first store";
                if (bytes != prevBytes) problem = "the file changed although no store had begun";
            } else {
                const long long k = st->first;
                stores += k - s + (st->second == 'E' ? 1 : 0);
                next = k + 1;
                const Values fresh = replayed(o, k, cache, problem);
                const Values old = k == s ? prev : replayed(o, k - 1, cache, problem);
                if (problem.empty() && st->second == 'E') {
                    ++between;
                    verdict = "between stores";
                    if (now != fresh) problem = "after store " + std::to_string(k) + " ended, not all its values";
                    fileStore = k;
                } else if (problem.empty()) {
                    ++midBurst;
                    int olds = 0, news = 0;
                    for (const std::string& key : kKeys) {
                        // Only after a mixed kill can a key hold the same in both.
                        if (old.at(key) == fresh.at(key)) ++unchanged;
                        if (now.at(key) == old.at(key)) ++olds;
                        if (now.at(key) == fresh.at(key)) ++news;
                        if (now.at(key) != old.at(key) && now.at(key) != fresh.at(key) && problem.empty())
                            problem = key + "=" + now.at(key) + " is neither its old " + old.at(key) + " nor its new " +
                                      fresh.at(key);
                    }
                    if (olds == int(kKeys.size())) {
                        ++allOld, verdict = "mid-store, all old";
                        if (k != s) fileStore = k - 1;
                    } else if (news == int(kKeys.size())) {
                        ++allNew, verdict = "mid-store, all new";
                        fileStore = k;
                    } else {
                        ++mixed, verdict = "mid-store, " + std::to_string(news) + " new and " + std::to_string(olds) + " old";
                        fileStore = -1;
                    }
                }
            }
        }
        // What the product reads, with the temporaries lying next to the file.
        int temporaries = 0;
        for (const auto& entry : fs::directory_iterator(folder)) {
            const std::string name = entry.path().filename().string();
            if (name == "quorlin.ini") continue;
            if (name.rfind("quorlin.ini.tmp.", 0) != 0 && problem.empty()) problem = "unexpected file " + name;
            ++temporaries;
        }
        for (const std::string& key : kKeys) {
            if (!problem.empty()) break;
            const std::int32_t read = readSetting(key, -1);
            if (std::to_string(read) != now[key])
                problem = "readSetting(" + key + ") gives " + std::to_string(read) + ", the file says " + now[key];
        }
        // The same through the writer's own platform layer, now and then
        // (under Wine a run costs a program start).
        if (problem.empty() && (kill % 10 == 0 || kill == o.kills)) {
            ++layerReads;
            const fs::path out = o.work / "read.txt";
            fs::remove(out, ec);
            std::string expected;
            for (const std::string& key : kKeys) expected += key + "=" + now[key] + "\n";
            if (!runWriter(o, {"read", forWriter(o, file), forWriter(o, out)})) problem = "the writer's read failed";
            else if (readBytes(out) != expected) problem = "the writer's readSetting differs from the file: " + shown(readBytes(out).substr(0, 200));
        }
        if (!problem.empty()) {
            ++failures;
            std::printf("FAIL  kill %d (stores from %lld): %s\n", kill, s, problem.c_str());
            writeBytes(o.work / ("failed-" + std::to_string(kill) + ".ini"), bytes);
            continue;
        }
        if (kill <= 3 || kill % 20 == 0)
            std::printf("      kill %d: %s; %d temporaries left beside the file\n", kill, verdict.c_str(),
                        temporaries - 1);
        prevBytes = bytes;
        prev = now;
    }

    int temporaries = 0;
    for (const auto& entry : fs::directory_iterator(folder))
        if (entry.path().filename().string().rfind("quorlin.ini.tmp.", 0) == 0) ++temporaries;
    std::printf("kills: %d; before the first store: %d; between stores: %d; mid-store: %d "
                "(all old %d, all new %d, mixed %d); stores completed: %lld; temporaries left by kills: %d; "
                "keys that a mid-store kill's store left unchanged: %lld; reads through the writer's layer: %d\n",
                kills, beforeFirst, between, midBurst, allOld, allNew, mixed, stores,
                temporaries - 1, unchanged, layerReads);
    if (failures > 0) {
        std::printf("FAIL  %d kill(s) left a bad file (kept in %s)\n", failures, o.work.c_str());
        return 1;
    }
    std::printf("PASS  every kill left the file parsed, each store key old or new, every other line as it was\n");
    fs::remove_all(o.work, ec);
    return 0;
}
