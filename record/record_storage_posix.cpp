// Inspection records, POSIX half (native tools and tests): appends flushed
// with fsync, pictures through a temporary renamed into place.
#include "record/record_storage.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <sys/time.h>

namespace {

// Files to be written are created when missing, so ENOENT there means that the folder is gone.
// Numbers not listed, such as EIO, become Other.
RecordFault faultFromErrno(int error) {
    switch (error) {
    case ENOENT:
    case ENOTDIR:
    case ENODEV:
    case ENXIO:
    case ESTALE:
        return RecordFault::FolderMissing;
    case EROFS: return RecordFault::ReadOnly;
    case EACCES:
    case EPERM:
        return RecordFault::NoPermission;
    case ENOSPC:
    case EDQUOT:
        return RecordFault::DiskFull;
    default: return RecordFault::Other;
    }
}

StorageResult failed() {
    // Reads errno, so it must be called straight after the step that failed, before a close or
    // another call can change it.
    const int error = errno;
    return {faultFromErrno(error), std::uint32_t(error)};
}

int openRetrying(const char* path, int flags, mode_t mode = 0) {
    int fd;
    do {
        // O_CLOEXEC keeps the descriptor, and any lock held on it, out of programs started later
        // by exec.
        fd = ::open(path, flags | O_CLOEXEC, mode);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

bool writeAll(int fd, const std::string& bytes, std::size_t& written) {
    written = 0;
    while (written < bytes.size()) {
        // write may take only part of the bytes, so the loop goes on from where it stopped. After
        // a failure, written still tells how many were taken.
        const ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (n == 0) {
            // A write of 0 bytes sets no errno; without this, failed() would report some older
            // error.
            errno = EIO;
            return false;
        }
        written += std::size_t(n);
    }
    return true;
}

// "/a/b" gives "/a", "/a" gives "/", and a name without a slash gives an empty string.
std::string parentOf(const std::string& path) {
    const std::size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return std::string();
    return slash == 0 ? std::string("/") : path.substr(0, slash);
}

// The last maxBytes of a file (npos: all of it).
StorageResult readFrom(const std::string& path, std::size_t maxBytes, std::string& bytes) {
    bytes.clear();
    const int fd = openRetrying(path.c_str(), O_RDONLY);
    if (fd < 0) return failed();
    struct stat st;
    StorageResult r;
    if (::fstat(fd, &st) != 0) {
        r = failed();
    } else {
        const std::size_t size = std::size_t(st.st_size);
        const std::size_t want = maxBytes < size ? maxBytes : size;
        bytes.resize(want);
        std::size_t got = 0;
        while (got < want) {
            // Reads at a fixed distance from the size seen by fstat: for 100 bytes and a maxBytes
            // of 30 it starts at 70. Bytes appended meanwhile are not included.
            const ssize_t n = ::pread(fd, &bytes[got], want - got, off_t(size - want + got));
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) r = failed();
            if (n <= 0) break;  // or the file shrank meanwhile
            got += std::size_t(n);
        }
        bytes.resize(got);
    }
    ::close(fd);
    return r;
}

class PosixRecordStorage : public RecordStorage {
public:
    // Tries the folder itself first and goes up only when a parent is missing, so the usual case
    // costs one call. The recursion makes the parents from the top down and ends where parentOf
    // has nothing more to give.
    StorageResult makeFolders(const std::string& path) override {
        if (path.empty()) return {RecordFault::FolderMissing, ENOENT};
        if (::mkdir(path.c_str(), 0777) == 0) return {};
        if (errno == EEXIST) {
            struct stat st;
            if (::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return {};
            // A file with the folder's name: there is no folder to write to.
            return {RecordFault::FolderMissing, EEXIST};
        }
        if (errno != ENOENT) return failed();
        const std::string parent = parentOf(path);
        if (parent.empty() || parent == path) return {RecordFault::FolderMissing, ENOENT};
        const StorageResult up = makeFolders(parent);
        if (!up.ok()) return up;
        // EEXIST is fine here: someone else may have made the folder since the first try.
        if (::mkdir(path.c_str(), 0777) == 0 || errno == EEXIST) return {};
        return failed();
    }

    StorageResult fileEnd(const std::string& path, std::uint64_t& size, char& lastByte) override {
        size = 0;
        // A missing or empty file reports a line end, so it looks like one that stops after a
        // complete line.
        lastByte = '\n';
        const int fd = openRetrying(path.c_str(), O_RDONLY);
        if (fd < 0) {
            if (errno != ENOENT) return failed();
            // No file, but is the folder there?
            struct stat st;
            // The path needs a folder part: for a bare name parentOf is empty, stat fails and the
            // folder counts as missing.
            if (::stat(parentOf(path).c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return {};
            return {RecordFault::FolderMissing, ENOENT};
        }
        struct stat st;
        StorageResult r;
        if (::fstat(fd, &st) != 0) {
            r = failed();
        } else if (st.st_size > 0) {
            size = std::uint64_t(st.st_size);
            if (::pread(fd, &lastByte, 1, st.st_size - 1) != 1) r = failed();
        }
        ::close(fd);
        return r;
    }

    StorageResult append(const std::string& path, const std::string& bytes, std::size_t& written) override {
        written = 0;
        // O_APPEND places each write at the file's current end, even when another program has made
        // it longer since the open.
        const int fd = openRetrying(path.c_str(), O_WRONLY | O_APPEND | O_CREAT, 0666);
        if (fd < 0) return failed();
        StorageResult r;
        // When only the fsync fails, the result is a failure although written equals the full
        // size; callers have to look at both.
        if (!writeAll(fd, bytes, written) || ::fsync(fd) != 0) r = failed();
        // close can report a late write error. An earlier error is kept, as it is nearer the
        // cause.
        if (::close(fd) != 0 && r.ok()) r = failed();
        return r;
    }

    StorageResult writeWhole(const std::string& path, const std::string& bytes) override {
        const std::string temp = path + ".tmp";
        // O_TRUNC empties a temporary that a killed run left behind.
        const int fd = openRetrying(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
        if (fd < 0) return failed();
        std::size_t written = 0;
        StorageResult r;
        if (!writeAll(fd, bytes, written) || ::fsync(fd) != 0) r = failed();
        if (::close(fd) != 0 && r.ok()) r = failed();
        // Only after the fsync and close: renamed earlier, the final name could show a file whose
        // bytes never reached the disk. rename replaces an existing file in one step.
        if (r.ok() && ::rename(temp.c_str(), path.c_str()) != 0) r = failed();
        if (!r.ok()) ::unlink(temp.c_str());
        return r;
    }

    StorageResult readWhole(const std::string& path, std::string& bytes) override {
        return readFrom(path, std::string::npos, bytes);
    }

    StorageResult readTail(const std::string& path, std::size_t maxBytes, std::string& tail) override {
        const StorageResult r = readFrom(path, maxBytes, tail);
        // A missing folder gives ENOENT too, so unlike fileEnd this reports it as an empty tail.
        return r.systemError == ENOENT ? StorageResult{} : r;
    }

    StorageResult list(const std::string& folder, std::vector<FolderEntry>& entries) override {
        entries.clear();
        DIR* dir = ::opendir(folder.c_str());
        if (dir == nullptr) return failed();
        while (const dirent* e = ::readdir(dir)) {
            const std::string name = e->d_name;
            if (name == "." || name == "..") continue;
            struct stat st;
            // lstat does not follow links, so a link to a folder is listed as a file. An entry
            // that vanished since readdir is listed as a file of size 0.
            const bool found = ::lstat((folder + "/" + name).c_str(), &st) == 0;
            entries.push_back({name, found && S_ISDIR(st.st_mode), found ? std::uint64_t(st.st_size) : 0});
        }
        ::closedir(dir);
        return {};
    }

    StorageResult removeFile(const std::string& path) override {
        // A file that is already gone is a failure here, reported as FolderMissing with ENOENT.
        if (::unlink(path.c_str()) != 0) return failed();
        return {};
    }

    StorageResult removeEmptyFolder(const std::string& path) override {
        // rmdir itself refuses a folder with entries, so no check is needed that could be outdated
        // by the time of the removal.
        if (::rmdir(path.c_str()) != 0) return failed();
        return {};
    }

    StorageResult lockFile(const std::string& path, std::uint64_t& lock) override {
        lock = 0;
        const int fd = openRetrying(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
        if (fd < 0) return failed();
        // The lock belongs to this open descriptor and ends with its close or with the process, so
        // a crash leaves none behind. LOCK_NB returns at once instead of waiting for the holder.
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            // Saved before the close, which may change errno.
            const int error = errno;
            ::close(fd);
            if (error == EWOULDBLOCK) return {RecordFault::FileInUse, std::uint32_t(error)};
            return {faultFromErrno(error), std::uint32_t(error)};
        }
        // Descriptor 0 is valid but a lock of 0 means none, so the number is shifted by one:
        // descriptor 5 is lock 6, and unlockFile subtracts it again.
        lock = std::uint64_t(fd) + 1;
        return {};
    }

    void unlockFile(std::uint64_t lock) override {
        if (lock != 0) ::close(int(lock - 1));
    }

    RecordTime now() override {
        struct timeval tv;
        ::gettimeofday(&tv, nullptr);
        struct tm local;
        const time_t seconds = tv.tv_sec;
        ::localtime_r(&seconds, &local);
        // tm_year counts from 1900 and tm_mon from 0; microseconds are cut, not rounded, to
        // milliseconds, so the result stays below 1000.
        return {local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour,
                local.tm_min,         local.tm_sec,     std::int32_t(tv.tv_usec / 1000)};
    }
};

}  // namespace

RecordStorage& platformRecordStorage() {
    // Made on the first call and shared by all callers. It has no fields of its own; what persists
    // is in the file system and the lock numbers handed out.
    static PosixRecordStorage storage;
    return storage;
}
