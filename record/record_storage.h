// Platform half of the inspection records: the file steps the recorder's
// worker thread takes. Implemented once for POSIX (native tools and tests) and
// once for Win32. Each call makes one attempt; the retries, the order of the
// steps and the choice of what to delete live in recorder.cpp, so they are
// tested natively with a fake of this interface. Paths are UTF-8 and use '/'
// between the records folder and the names under it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "record/record_format.h"

// Why records are not reaching the disk.
enum class RecordFault : int {
    None = 0,
    QueueFull,      // records arrive faster than the spool's disk takes them
    FolderMissing,  // the folder (or the share or drive holding it) is not there
    ReadOnly,       // the drive, share or file takes no writes
    DiskFull,
    NoPermission,
    Other,
    FileInUse,      // another program holds the day's file without letting others write (Excel)
    SpoolFull,      // the station's spool holds all it may
    SpoolFailed,    // the station's spool cannot be written
    SpoolInUse,     // another copy of the program records through the same spool
};

struct StorageResult {
    RecordFault fault = RecordFault::None;
    std::uint32_t systemError = 0;  // the platform's error number, where there was one
    bool ok() const { return fault == RecordFault::None; }
};

struct FolderEntry {
    std::string name;
    bool folder = false;
    std::uint64_t size = 0;  // of a file
};

// Used by the recorder's worker thread only (and by the tests).
class RecordStorage {
public:
    virtual ~RecordStorage() = default;
    // Creates the folder and whichever of its parents are missing; fine when
    // it is already there.
    virtual StorageResult makeFolders(const std::string& path) = 0;
    // The size of a file and its last byte; size 0 when there is no file.
    virtual StorageResult fileEnd(const std::string& path, std::uint64_t& size, char& lastByte) = 0;
    // Appends to the end of the file, creating it when missing, and flushes
    // to the disk. written gives the bytes that reached the file, also when
    // the step failed part-way. Other programs may read, write and delete
    // the file meanwhile.
    virtual StorageResult append(const std::string& path, const std::string& bytes, std::size_t& written) = 0;
    // Writes a whole new file through a flushed temporary ("<path>.tmp") in
    // the same folder renamed into place, so the name never shows a torn
    // file. On failure the temporary is gone.
    virtual StorageResult writeWhole(const std::string& path, const std::string& bytes) = 0;
    // The whole of a file.
    virtual StorageResult readWhole(const std::string& path, std::string& bytes) = 0;
    // At most maxBytes from the end of a file; empty when there is no file.
    // Other programs may hold the file (Excel does, letting others read).
    virtual StorageResult readTail(const std::string& path, std::size_t maxBytes, std::string& tail) = 0;
    // The entries of a folder, without "." and "..".
    virtual StorageResult list(const std::string& folder, std::vector<FolderEntry>& entries) = 0;
    virtual StorageResult removeFile(const std::string& path) = 0;
    // Removes the folder only when it is empty.
    virtual StorageResult removeEmptyFolder(const std::string& path) = 0;
    // Opens the file (made when missing) for this process alone, until
    // unlockFile or the process's end; FileInUse while another holds it.
    virtual StorageResult lockFile(const std::string& path, std::uint64_t& lock) = 0;
    virtual void unlockFile(std::uint64_t lock) = 0;
    // The local date and time now.
    virtual RecordTime now() = 0;
};

RecordStorage& platformRecordStorage();

// A Windows error number as a fault (portable, so it is tested natively).
RecordFault recordFaultFromWindowsError(std::uint32_t error);
