// Settings file, POSIX half (native tools and tests): whole-file read and an
// atomic replace through a temporary file, fsync'd together with its folder.
#include "app/settings_fs.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <vector>

namespace {

class Fd {
public:
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd() {
        if (fd_ >= 0) ::close(fd_);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }
    bool ok() const { return fd_ >= 0; }
    // close() can report a late write error (NFS, quotas): it must be seen.
    bool close() {
        const int fd = fd_;
        fd_ = -1;
        return ::close(fd) == 0;
    }

private:
    int fd_;
};

int openRetrying(const char* path, int flags, mode_t mode = 0) {
    int fd;
    do {
        fd = ::open(path, flags | O_CLOEXEC, mode);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

bool writeAll(int fd, const std::string& bytes) {
    const char* p = bytes.data();
    std::size_t left = bytes.size();
    while (left > 0) {
        const ssize_t n = ::write(fd, p, left > (std::size_t{1} << 30) ? (std::size_t{1} << 30) : left);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (n == 0) return false;
        p += n;
        left -= static_cast<std::size_t>(n);
    }
    return true;
}

std::string folderOf(const std::string& path) {
    const std::size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

// A symbolic link stays a link: the file it names is the one replaced.
bool resolveTarget(const std::string& path, std::string& target) {
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) {
        target = path;
        return true;
    }
    char* real = ::realpath(path.c_str(), nullptr);
    if (real == nullptr) return false;
    target = real;
    std::free(real);
    return true;
}

}  // namespace

bool settingsFileRead(const std::string& path, std::string& bytes) {
    bytes.clear();
    if (path.empty()) return false;
    // Non-blocking so that a FIFO at the path cannot hang the program; for a
    // regular file the flag changes nothing.
    Fd fd(openRetrying(path.c_str(), O_RDONLY | O_NONBLOCK));
    if (!fd.ok()) return false;
    struct stat st;
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    if (static_cast<std::uintmax_t>(st.st_size) > bytes.max_size()) return false;
    try {
        bytes.reserve(static_cast<std::size_t>(st.st_size));
        std::vector<char> chunk(1 << 16);
        for (;;) {
            const ssize_t n = ::read(fd.get(), chunk.data(), chunk.size());
            if (n < 0) {
                if (errno == EINTR) continue;
                bytes.clear();
                return false;
            }
            if (n == 0) break;
            bytes.append(chunk.data(), static_cast<std::size_t>(n));
        }
    } catch (const std::bad_alloc&) {
        bytes.clear();
        bytes.shrink_to_fit();
        return false;
    }
    return true;
}

bool settingsFileMissing(const std::string& path) {
    if (path.empty()) return false;
    struct stat st;
    return ::lstat(path.c_str(), &st) != 0 && errno == ENOENT;
}

bool settingsFileReplace(const std::string& path, const std::string& bytes) {
    if (path.empty()) return false;
    std::string target;
    if (!resolveTarget(path, target)) return false;

    struct stat st;
    const bool exists = ::stat(target.c_str(), &st) == 0;
    if (!exists && errno != ENOENT) return false;
    if (exists) {
        if (!S_ISREG(st.st_mode)) return false;
        // Root passes every permission check, so the read-only state is
        // taken from the mode bits themselves.
        if ((st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) return false;
        if (::access(target.c_str(), W_OK) != 0) return false;
    }

    // mkstemp gives a unique name in the same folder, so the rename below
    // stays on one file system and is atomic.
    std::string temp = target + ".tmp.XXXXXX";
    Fd fd(::mkostemp(&temp[0], O_CLOEXEC));
    if (!fd.ok()) return false;

    bool ok = true;
    if (exists) {
        // Keep the file's permissions (mkstemp creates 0600) and, where we
        // may, its owner.
        ok = ::fchmod(fd.get(), st.st_mode & 07777) == 0;
        if (ok && (st.st_uid != ::geteuid() || st.st_gid != ::getegid())) {
            if (::fchown(fd.get(), st.st_uid, st.st_gid) != 0) {
                // Not allowed to give it away: it stays ours, content still correct.
            }
        }
    } else {
        const mode_t mask = ::umask(0);
        ::umask(mask);
        ok = ::fchmod(fd.get(), 0666 & ~mask) == 0;
    }
    ok = ok && writeAll(fd.get(), bytes);
    ok = ok && ::fsync(fd.get()) == 0;
    ok = fd.close() && ok;
    ok = ok && ::rename(temp.c_str(), target.c_str()) == 0;
    if (!ok) {
        ::unlink(temp.c_str());
        return false;
    }

    // The rename itself must survive a power loss as well.
    Fd folder(openRetrying(folderOf(target).c_str(), O_RDONLY | O_DIRECTORY));
    if (folder.ok()) ::fsync(folder.get());
    return true;
}

std::string settingsCurrentDirectory() {
    std::vector<char> buffer(256);
    for (;;) {
        if (::getcwd(buffer.data(), buffer.size()) != nullptr) return std::string(buffer.data());
        if (errno != ERANGE || buffer.size() > (std::size_t{1} << 20)) return std::string();
        buffer.resize(buffer.size() * 2);
    }
}
