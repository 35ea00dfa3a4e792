// What the crash harnesses share: their command line, starting the writer
// (natively, or the Windows build under Wine given Windows paths) and reading
// the files it leaves.
#pragma once

#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

struct CrashOptions {
    bool wine = false;
    std::filesystem::path work;
    int kills = 0;
    int maxDelayMs = 0;
    unsigned seed = std::random_device{}();
    std::vector<std::string> writer;
};

// [--wine] --work DIR --kills N --max-delay-ms MS [--seed S] -- WRITER...
// False (after printing the usage) when the line is not that.
inline bool parseCrashOptions(int argc, char** argv, const char* program, CrashOptions& o) {
    int i = 1;
    bool ok = true;
    for (; i < argc && ok; ++i) {
        const std::string a = argv[i];
        if (a == "--") {
            ++i;
            break;
        }
        if (a == "--wine") o.wine = true;
        else if (a == "--work" && i + 1 < argc) o.work = argv[++i];
        else if (a == "--kills" && i + 1 < argc) o.kills = std::atoi(argv[++i]);
        else if (a == "--max-delay-ms" && i + 1 < argc) o.maxDelayMs = std::atoi(argv[++i]);
        else if (a == "--seed" && i + 1 < argc) o.seed = unsigned(std::strtoul(argv[++i], nullptr, 10));
        else ok = false;
    }
    for (; i < argc; ++i) o.writer.push_back(argv[i]);
    if (ok && !o.work.empty() && !o.writer.empty() && o.kills >= 1 && o.maxDelayMs >= 0) return true;
    std::fprintf(stderr, "usage: %s [--wine] --work DIR --kills N --max-delay-ms MS [--seed S] -- WRITER...\n",
                 program);
    return false;
}

inline std::string readBytes(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A path as the writer takes it: Z:\... under Wine.
inline std::string forWriter(const CrashOptions& o, const std::filesystem::path& p) {
    if (!o.wine) return p.string();
    std::string s = "Z:" + std::filesystem::absolute(p).string();
    std::replace(s.begin(), s.end(), '/', '\\');
    return s;
}

// Starts the writer with `args`; with `out`, its standard output is a pipe
// whose reading end lands there. -1 when it could not be started.
inline pid_t spawnWriter(const CrashOptions& o, const std::vector<std::string>& args, int* out = nullptr) {
    int fds[2] = {-1, -1};
    if (out != nullptr && ::pipe(fds) != 0) return -1;
    std::vector<std::string> all = o.writer;
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& a : all) argv.push_back(&a[0]);
    argv.push_back(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) {
        if (out != nullptr) {
            ::dup2(fds[1], 1);
            ::close(fds[0]);
            ::close(fds[1]);
        }
        ::execvp(argv[0], argv.data());
        std::_Exit(127);
    }
    if (out != nullptr) {
        ::close(fds[1]);
        if (pid > 0) *out = fds[0];
        else ::close(fds[0]);
    }
    return pid;
}
