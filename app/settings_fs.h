// Platform half of the settings file: whole-file read and atomic replace.
// Implemented once for POSIX (native tools and tests) and once for Win32.
// The steps here make one attempt each; the retries while another program
// holds the file, and the choice of writing in place, are portable and live
// in settings.cpp, so they are tested natively with a fake of this interface.
#pragma once

#include <cstdint>
#include <string>

// Why a step on the settings file did not go through.
enum class SettingsFault : int {
    None = 0,
    Missing,         // nothing exists at the path (reading only)
    ReadOnly,        // the file is marked read-only
    WriteProtected,  // the drive or mount takes no writes
    InUse,           // another program holds the file; may pass
    DiskFull,
    NoPermission,    // the file refuses us
    FolderRefused,   // the folder takes no new file; the file itself may still be writable
    NotAFile,        // a folder or device has the file's name
    NoPath,          // no settings path (the current directory was unknown)
    Other,
};

struct SettingsFileStatus {
    SettingsFault fault = SettingsFault::None;
    std::uint32_t systemError = 0;  // the platform's error number, where there was one
    bool ok() const { return fault == SettingsFault::None; }
};

// The platform's steps on the settings file. One instance per platform,
// used by the settings writer on the GUI thread only.
class SettingsFileSystem {
public:
    virtual ~SettingsFileSystem() = default;
    // The whole file: None with its bytes, Missing when nothing is there.
    virtual SettingsFileStatus read(const std::string& path, std::string& bytes) = 0;
    // One atomic replace through a flushed temporary in the same folder. A
    // link is followed: its target is replaced, the link stays. A read-only
    // file is not replaced. On failure the file is as it was and the
    // temporary is gone.
    virtual SettingsFileStatus replace(const std::string& path, const std::string& bytes) = 0;
    // Rewrites an existing file in place, flushed; on a failed write the old
    // bytes are put back. Only for a folder that takes no new file.
    virtual SettingsFileStatus overwrite(const std::string& path, const std::string& bytes) = 0;
    virtual std::uint64_t milliseconds() = 0;  // a monotonic clock
    virtual void pause(std::uint32_t ms) = 0;
};

SettingsFileSystem& platformSettingsFiles();

// Reads the whole file. False when it does not exist or is not a readable regular file.
bool settingsFileRead(const std::string& path, std::string& bytes);

// One replace attempt (see SettingsFileSystem::replace); true when it went through.
bool settingsFileReplace(const std::string& path, const std::string& bytes);

// The current directory as UTF-8; empty when it cannot be determined.
std::string settingsCurrentDirectory();

// True only when nothing at all exists at path, so that a write may create the
// file. False when something is there (even if it could not be read) or when
// that cannot be told: a file we failed to read must never be overwritten.
bool settingsFileMissing(const std::string& path);

// Deletes the temporaries that a killed writer left beside the settings file
// (names of settingsTemporaryName's form whose process no longer runs). One
// still open by a running copy of the program is left alone.
void settingsRemoveLeftovers(const std::string& path);

// --- Portable pieces shared by both halves -----------------------------------

// "<file name>.tmp.<process, 8 hex>-<counter, 8 hex><clock, 8 hex>".
std::string settingsTemporaryName(const std::string& fileName, std::uint32_t process, std::uint32_t counter,
                                  std::uint64_t clock);

// Whether candidate is a temporary of fileName by the rule above; gives the
// process that made it.
bool settingsTemporaryOwner(const std::string& fileName, const std::string& candidate, std::uint32_t& process);

// A Windows error number as a fault: sharing and lock violations are InUse,
// access denied NoPermission, and so on. The replace step refines access
// denied by where it happened.
SettingsFault settingsFaultFromWindowsError(std::uint32_t error);
