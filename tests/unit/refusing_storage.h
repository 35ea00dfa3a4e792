// Storage that refuses writes, for the tests of the settings file and the
// records on a small tmpfs (POSIX, root only): filling it up and remounting
// it read-only or writable again.
#pragma once

#ifndef _WIN32

#include <sys/mount.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace refusing_storage {

inline std::string readBytes(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Writes until the file system takes no more, to the last byte; false when
// it never refuses.
inline bool fillUp(const std::filesystem::path& file) {
    std::FILE* f = std::fopen(file.c_str(), "wb");
    if (f == nullptr) return false;
    std::setvbuf(f, nullptr, _IONBF, 0);
    const std::string chunk(4096, 'f');
    bool refused = false;
    for (int i = 0; i < 1 << 16 && !refused; ++i) refused = std::fwrite(chunk.data(), 1, chunk.size(), f) != chunk.size();
    for (int i = 0; i < 4096 && refused; ++i)
        if (std::fwrite("f", 1, 1, f) != 1 && errno == ENOSPC) break;
    std::fclose(f);
    return refused;
}

// Remounts a tmpfs with `flags` (MS_RDONLY, or 0 for writable again).
inline bool remount(const std::filesystem::path& dir, unsigned long flags) {
    return ::mount("none", dir.c_str(), nullptr, MS_REMOUNT | flags, nullptr) == 0;
}

}  // namespace refusing_storage

#endif
