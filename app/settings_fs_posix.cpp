// Settings file, POSIX half (native tools and tests): whole-file read and an
// atomic replace through a temporary file, fsync'd together with its folder,
// and the rewrite in place for a folder that takes no new file.
#include "app/settings_fs.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <time.h>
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

namespace {

SettingsFileStatus fault(SettingsFault f, int error = errno) { return {f, std::uint32_t(error)}; }

SettingsFileStatus faultFromErrno(int error) {
    switch (error) {
    case ENOENT: return fault(SettingsFault::Missing, error);
    case EACCES:
    case EPERM: return fault(SettingsFault::NoPermission, error);
    case EROFS: return fault(SettingsFault::WriteProtected, error);
    case ENOSPC:
    case EDQUOT: return fault(SettingsFault::DiskFull, error);
    case EBUSY:
    case ETXTBSY: return fault(SettingsFault::InUse, error);
    case EISDIR: return fault(SettingsFault::NotAFile, error);
    default: return fault(SettingsFault::Other, error);
    }
}

std::string fileNameOf(const std::string& path) {
    const std::size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::uint64_t clockMs() {
    struct timespec ts;
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    return std::uint64_t(ts.tv_sec) * 1000u + std::uint64_t(ts.tv_nsec) / 1000000u;
}

// A fresh file beside target, named so that a later start can tell a
// leftover of a killed writer from one still in use (see settingsRemoveLeftovers).
int createTemporary(const std::string& target, std::string& temp) {
    static std::uint32_t counter = 0;
    const std::string folder = folderOf(target);
    const std::string name = fileNameOf(target);
    for (int attempt = 0; attempt < 100; ++attempt) {
        temp = folder + "/" + settingsTemporaryName(name, std::uint32_t(::getpid()), ++counter, clockMs());
        const int fd = openRetrying(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
        if (fd >= 0 || errno != EEXIST) return fd;
    }
    errno = EEXIST;
    return -1;
}

// Where a write must land, and whether the file is there and may be written.
SettingsFileStatus checkTarget(const std::string& path, std::string& target, bool& exists, struct stat& st) {
    if (path.empty()) return fault(SettingsFault::NoPath, 0);
    if (!resolveTarget(path, target)) return faultFromErrno(errno);
    exists = ::stat(target.c_str(), &st) == 0;
    if (!exists) return errno == ENOENT ? SettingsFileStatus{} : faultFromErrno(errno);
    if (!S_ISREG(st.st_mode)) return fault(SettingsFault::NotAFile, 0);
    // Root passes every permission check, so the read-only state is taken
    // from the mode bits themselves.
    if ((st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) return fault(SettingsFault::ReadOnly, 0);
    if (::access(target.c_str(), W_OK) != 0) return faultFromErrno(errno);
    // An immutable file passes access() for root; opening it shows the truth.
    Fd probe(openRetrying(target.c_str(), O_WRONLY | O_NONBLOCK));
    if (!probe.ok()) return faultFromErrno(errno);
    return {};
}

class PosixSettingsFiles : public SettingsFileSystem {
public:
    SettingsFileStatus read(const std::string& path, std::string& bytes) override {
        if (settingsFileRead(path, bytes)) return {};
        if (settingsFileMissing(path)) return fault(SettingsFault::Missing, ENOENT);
        struct stat st;
        if (::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) return fault(SettingsFault::NotAFile, 0);
        return fault(SettingsFault::Other, errno);
    }

    SettingsFileStatus replace(const std::string& path, const std::string& bytes) override {
        std::string target;
        bool exists = false;
        struct stat st {};
        const SettingsFileStatus checked = checkTarget(path, target, exists, st);
        if (!checked.ok()) return checked;

        // The temporary lies in the target's folder, so the rename below
        // stays on one file system and is atomic.
        std::string temp;
        Fd fd(createTemporary(target, temp));
        if (!fd.ok()) {
            const int error = errno;
            if (error == EACCES || error == EPERM) return fault(SettingsFault::FolderRefused, error);
            return faultFromErrno(error);
        }

        int error = 0;
        auto step = [&error](bool ok) {
            if (!ok && error == 0) error = errno != 0 ? errno : EIO;
            return ok;
        };
        bool ok = true;
        if (exists) {
            // Keep the file's permissions (the temporary is made 0600) and,
            // where we may, its owner.
            ok = step(::fchmod(fd.get(), st.st_mode & 07777) == 0);
            if (ok && (st.st_uid != ::geteuid() || st.st_gid != ::getegid())) {
                if (::fchown(fd.get(), st.st_uid, st.st_gid) != 0) {
                    // Not allowed to give it away: it stays ours, content still correct.
                }
            }
        } else {
            const mode_t mask = ::umask(0);
            ::umask(mask);
            ok = step(::fchmod(fd.get(), 0666 & ~mask) == 0);
        }
        ok = ok && step(writeAll(fd.get(), bytes));
        ok = ok && step(::fsync(fd.get()) == 0);
        ok = step(fd.close()) && ok;
        ok = ok && step(::rename(temp.c_str(), target.c_str()) == 0);
        if (!ok) {
            ::unlink(temp.c_str());
            return faultFromErrno(error);
        }

        // The rename itself must survive a power loss as well.
        Fd folder(openRetrying(folderOf(target).c_str(), O_RDONLY | O_DIRECTORY));
        if (folder.ok()) ::fsync(folder.get());
        return {};
    }

    SettingsFileStatus overwrite(const std::string& path, const std::string& bytes) override {
        std::string target;
        bool exists = false;
        struct stat st {};
        const SettingsFileStatus checked = checkTarget(path, target, exists, st);
        if (!checked.ok()) return checked;
        if (!exists) return fault(SettingsFault::Missing, ENOENT);
        Fd fd(openRetrying(target.c_str(), O_RDWR));
        if (!fd.ok()) return faultFromErrno(errno);
        std::string old;
        if (!settingsFileRead(target, old)) return faultFromErrno(errno);
        auto put = [&fd](const std::string& b) {
            return ::lseek(fd.get(), 0, SEEK_SET) == 0 && writeAll(fd.get(), b) &&
                   ::ftruncate(fd.get(), off_t(b.size())) == 0 && ::fsync(fd.get()) == 0;
        };
        if (put(bytes)) return {};
        const int error = errno;
        put(old);  // a failed write must not leave half of each
        return faultFromErrno(error);
    }

    std::uint64_t milliseconds() override { return clockMs(); }

    void pause(std::uint32_t ms) override {
        struct timespec ts {time_t(ms / 1000), long(ms % 1000) * 1000000L};
        while (::nanosleep(&ts, &ts) != 0 && errno == EINTR) {
        }
    }
};

bool processRunning(std::uint32_t process) {
    return ::kill(pid_t(process), 0) == 0 || errno == EPERM;
}

}  // namespace

SettingsFileSystem& platformSettingsFiles() {
    static PosixSettingsFiles files;
    return files;
}

bool settingsFileReplace(const std::string& path, const std::string& bytes) {
    return platformSettingsFiles().replace(path, bytes).ok();
}

void settingsRemoveLeftovers(const std::string& path) {
    std::string target;
    if (path.empty() || !resolveTarget(path, target)) return;
    const std::string folder = folderOf(target);
    const std::string name = fileNameOf(target);
    DIR* dir = ::opendir(folder.c_str());
    if (dir == nullptr) return;
    std::vector<std::string> leftovers;
    while (const struct dirent* entry = ::readdir(dir)) {
        std::uint32_t owner = 0;
        if (!settingsTemporaryOwner(name, entry->d_name, owner)) continue;
        // A process of that number still running may be a copy of the
        // program in the middle of its write: its file stays.
        if (owner != std::uint32_t(::getpid()) && processRunning(owner)) continue;
        leftovers.push_back(entry->d_name);
    }
    ::closedir(dir);
    for (const std::string& n : leftovers) ::unlink((folder + "/" + n).c_str());
}

std::string settingsCurrentDirectory() {
    std::vector<char> buffer(256);
    for (;;) {
        if (::getcwd(buffer.data(), buffer.size()) != nullptr) return std::string(buffer.data());
        if (errno != ERANGE || buffer.size() > (std::size_t{1} << 20)) return std::string();
        buffer.resize(buffer.size() * 2);
    }
}
