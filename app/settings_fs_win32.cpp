// Settings file, Win32 half: whole-file read and an atomic replace through a
// temporary file and ReplaceFileW (a replacing MoveFileExW where that cannot
// apply), and the rewrite in place for a folder that takes no new file.
// Paths are UTF-8 everywhere else and become UTF-16 only here, so folder names outside the ANSI code page work too.
#include "app/settings_fs.h"
#include "app/file_win32.h"

#include <windows.h>

#include <cstdint>
#include <new>
#include <vector>

namespace {

// Paths from MAX_PATH on get the \\?\ form, which lifts the length limit; it
// needs a full path, so GetFullPathNameW normalises first.
bool toApiPath(const std::string& path, std::wstring& wide) {
    if (path.empty() || !toWide(path, wide)) return false;
    if (wide.size() < MAX_PATH - 12 || startsWith(wide, L"\\\\?\\")) return true;
    DWORD n = GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
    if (n == 0) return false;
    std::wstring full(n, L'\0');
    n = GetFullPathNameW(wide.c_str(), n, &full[0], nullptr);
    if (n == 0 || n >= full.size()) return false;
    full.resize(n);
    if (startsWith(full, L"\\\\?\\") || startsWith(full, L"\\\\.\\")) {
        wide = full;
    } else if (startsWith(full, L"\\\\")) {
        wide = L"\\\\?\\UNC\\" + full.substr(2);
    } else {
        wide = L"\\\\?\\" + full;
    }
    return true;
}

// We share everything, so that another program is never blocked by us.
HANDLE openShared(const std::wstring& path, DWORD access, DWORD disposition, DWORD flags) {
    return CreateFileW(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                       disposition, flags, nullptr);
}

// A scanner that shuts readers out lets go within moments; a read waits a
// little for it rather than giving the defaults.
HANDLE openForReading(const std::wstring& path) {
    for (int attempt = 1;; ++attempt) {
        const HANDLE h = openShared(path, GENERIC_READ, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL);
        if (h != INVALID_HANDLE_VALUE) return h;
        const DWORD error = GetLastError();
        if (attempt >= 5 || (error != ERROR_SHARING_VIOLATION && error != ERROR_LOCK_VIOLATION)) {
            SetLastError(error);
            return INVALID_HANDLE_VALUE;
        }
        Sleep(10);
    }
}

bool writeAll(HANDLE h, const std::string& bytes) {
    const char* p = bytes.data();
    std::size_t left = bytes.size();
    while (left > 0) {
        const DWORD chunk = left > (DWORD{1} << 30) ? (DWORD{1} << 30) : static_cast<DWORD>(left);
        DWORD written = 0;
        if (!WriteFile(h, p, chunk, &written, nullptr) || written == 0) return false;
        p += written;
        left -= written;
    }
    return true;
}

SettingsFileStatus fault(SettingsFault f, DWORD error) { return {f, std::uint32_t(error)}; }
SettingsFileStatus faultFor(DWORD error) { return fault(settingsFaultFromWindowsError(error), error); }

std::wstring fileNameOf(const std::wstring& path) {
    const std::size_t slash = path.find_last_of(L"\\/");
    return slash == std::wstring::npos ? path : path.substr(slash + 1);
}

std::wstring folderOf(const std::wstring& path) {
    const std::size_t slash = path.find_last_of(L"\\/");
    return slash == std::wstring::npos ? std::wstring(L".") : path.substr(0, slash);
}

// The file a write must land in: for a symbolic link (or a file reached
// through one) its final target, so the link stays a link. The path itself
// when the file does not exist yet.
bool resolveTarget(const std::wstring& path, std::wstring& target) {
    target = path;
    Handle file(openShared(path, 0, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS));
    if (!file.ok()) return true;
    DWORD n = GetFinalPathNameByHandleW(file.get(), nullptr, 0, FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    if (n == 0) return true;
    std::wstring final(n, L'\0');
    n = GetFinalPathNameByHandleW(file.get(), &final[0], n, FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    if (n == 0 || n >= final.size()) return true;
    final.resize(n);
    target = final;
    return true;
}

// A fresh file next to the target, named by settingsTemporaryName. CREATE_NEW
// makes the name ours alone even across processes.
HANDLE createTemporary(const std::wstring& target, std::wstring& tempPath) {
    static std::uint32_t counter = 0;
    std::string name;
    if (!toUtf8(fileNameOf(target), name)) {
        SetLastError(ERROR_INVALID_NAME);
        return INVALID_HANDLE_VALUE;
    }
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::wstring tempName;
        if (!toWide(settingsTemporaryName(name, GetCurrentProcessId(), ++counter, GetTickCount64()), tempName)) {
            SetLastError(ERROR_INVALID_NAME);
            return INVALID_HANDLE_VALUE;
        }
        tempPath = folderOf(target) + L"\\" + tempName;
        const HANDLE h = CreateFileW(tempPath.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                     FILE_ATTRIBUTE_NORMAL, nullptr);
        if (h != INVALID_HANDLE_VALUE) return h;
        const DWORD error = GetLastError();
        if (error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS) return INVALID_HANDLE_VALUE;
    }
    SetLastError(ERROR_FILE_EXISTS);
    return INVALID_HANDLE_VALUE;
}

// Where a write must land, and whether the file is there and may be written.
SettingsFileStatus checkTarget(const std::string& path, std::wstring& target, bool& exists, DWORD& attributes) {
    std::wstring wide;
    if (path.empty()) return fault(SettingsFault::NoPath, 0);
    if (!toApiPath(path, wide)) return fault(SettingsFault::Other, ERROR_INVALID_NAME);
    resolveTarget(wide, target);
    attributes = GetFileAttributesW(target.c_str());
    exists = attributes != INVALID_FILE_ATTRIBUTES;
    if (!exists) {
        const DWORD error = GetLastError();
        return error == ERROR_FILE_NOT_FOUND ? SettingsFileStatus{} : faultFor(error);
    }
    if (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE)) return fault(SettingsFault::NotAFile, 0);
    // A replacing rename would go through over a read-only file under some
    // file systems (and Wine running as root), so the attribute is checked here.
    if (attributes & FILE_ATTRIBUTE_READONLY) return fault(SettingsFault::ReadOnly, 0);
    // Opening for writing tells no permission (final) from a holder that
    // shuts writers out (passes).
    Handle probe(openShared(target, GENERIC_WRITE, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL));
    if (!probe.ok()) return faultFor(GetLastError());
    return {};
}

void discard(const std::wstring& temp) {
    SetFileAttributesW(temp.c_str(), FILE_ATTRIBUTE_NORMAL);
    DeleteFileW(temp.c_str());
}

// The temporary moved over the target by a plain replacing rename, where
// ReplaceFileW does not apply. The hidden and system attributes stay set.
bool moveInto(const std::wstring& temp, const std::wstring& target, DWORD attributes, bool exists) {
    if (exists) {
        const DWORD kept = attributes & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED);
        if (kept != 0) SetFileAttributesW(temp.c_str(), kept | FILE_ATTRIBUTE_ARCHIVE);
    }
    return MoveFileExW(temp.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
}

// Windows swaps the file in one rename. Wine's ReplaceFileW moves the file
// aside, deletes it and then renames the temporary in: a crash in between
// leaves no settings file at all, so under Wine the plain replacing rename
// is used (Wine keeps no ACLs or streams for it to lose).
bool replaceFileIsAtomic() {
    static const bool atomic =
        GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") == nullptr;
    return atomic;
}

class Win32SettingsFiles : public SettingsFileSystem {
public:
    SettingsFileStatus read(const std::string& path, std::string& bytes) override {
        if (settingsFileRead(path, bytes)) return {};
        if (settingsFileMissing(path)) return fault(SettingsFault::Missing, ERROR_FILE_NOT_FOUND);
        std::wstring wide;
        if (!toApiPath(path, wide)) return fault(SettingsFault::Other, ERROR_INVALID_NAME);
        const DWORD attributes = GetFileAttributesW(wide.c_str());
        if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE)))
            return fault(SettingsFault::NotAFile, 0);
        // Why it could not be read: a holder shutting readers out passes.
        Handle again(openShared(wide, GENERIC_READ, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL));
        const DWORD error = again.ok() ? ERROR_READ_FAULT : GetLastError();
        const SettingsFault f = settingsFaultFromWindowsError(error);
        return fault(f == SettingsFault::None || f == SettingsFault::Missing ? SettingsFault::Other : f, error);
    }

    SettingsFileStatus replace(const std::string& path, const std::string& bytes) override {
        std::wstring target;
        bool exists = false;
        DWORD attributes = 0;
        const SettingsFileStatus checked = checkTarget(path, target, exists, attributes);
        if (!checked.ok()) return checked;

        std::wstring temp;
        Handle file(createTemporary(target, temp));
        if (!file.ok()) {
            const DWORD error = GetLastError();
            // The file was found writable; only the folder refuses.
            if (error == ERROR_ACCESS_DENIED) return fault(SettingsFault::FolderRefused, error);
            return faultFor(error);
        }
        DWORD error = 0;
        bool ok = writeAll(file.get(), bytes) && FlushFileBuffers(file.get()) != 0;
        if (!ok) error = GetLastError();
        if (!file.close() && ok) {
            ok = false;
            error = GetLastError();
        }
        if (!ok) {
            discard(temp);
            return faultFor(error);
        }

        if (exists) {
            // A holder that shuts out deletion makes the swap fail; asked
            // first, so a held file costs no failed swap. A file we may
            // write but not replace (no delete right) is written in place
            // like a folder that takes no new file.
            {
                Handle swap(openShared(target, DELETE, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL));
                if (!swap.ok()) {
                    error = GetLastError();
                    discard(temp);
                    return error == ERROR_ACCESS_DENIED ? fault(SettingsFault::FolderRefused, error) : faultFor(error);
                }
            }
            // ReplaceFileW keeps the file's attributes, security and streams.
            const bool replaced =
                replaceFileIsAtomic()
                    ? ReplaceFileW(target.c_str(), temp.c_str(), nullptr, REPLACEFILE_IGNORE_MERGE_ERRORS, nullptr,
                                   nullptr) != 0
                    : moveInto(temp, target, attributes, true);
            if (replaced) return {};
            error = GetLastError();
            switch (error) {
            case ERROR_FILE_NOT_FOUND:    // gone meanwhile
            case ERROR_INVALID_FUNCTION:  // file systems without it
            case ERROR_NOT_SUPPORTED:
            case ERROR_INVALID_PARAMETER:
                if (moveInto(temp, target, attributes, error != ERROR_FILE_NOT_FOUND)) return {};
                error = GetLastError();
                break;
            default: break;
            }
        } else {
            if (moveInto(temp, target, attributes, false)) return {};
            error = GetLastError();
        }
        discard(temp);
        // The file was found writable just now, so a refusal of the swap
        // means someone holds it (Wine reports that as access denied).
        if (exists && error == ERROR_ACCESS_DENIED) return fault(SettingsFault::InUse, error);
        return faultFor(error);
    }

    SettingsFileStatus overwrite(const std::string& path, const std::string& bytes) override {
        std::wstring target;
        bool exists = false;
        DWORD attributes = 0;
        const SettingsFileStatus checked = checkTarget(path, target, exists, attributes);
        if (!checked.ok()) return checked;
        if (!exists) return fault(SettingsFault::Missing, ERROR_FILE_NOT_FOUND);
        Handle file(CreateFileW(target.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
        if (!file.ok()) return faultFor(GetLastError());
        std::string old;
        if (!settingsFileRead(path, old)) return faultFor(GetLastError());
        auto put = [&file](const std::string& b) {
            LARGE_INTEGER zero{};
            return SetFilePointerEx(file.get(), zero, nullptr, FILE_BEGIN) && writeAll(file.get(), b) &&
                   SetEndOfFile(file.get()) && FlushFileBuffers(file.get());
        };
        if (put(bytes)) return {};
        const DWORD error = GetLastError();
        put(old);  // a failed write must not leave half of each
        return faultFor(error);
    }

    std::uint64_t milliseconds() override { return GetTickCount64(); }
    void pause(std::uint32_t ms) override { Sleep(ms); }
};

bool processRunning(DWORD process) {
    const HANDLE h = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, process);
    if (h == nullptr) return GetLastError() == ERROR_ACCESS_DENIED;  // there, but not ours to look at
    DWORD code = 0;
    const bool running = !GetExitCodeProcess(h, &code) || code == STILL_ACTIVE;
    CloseHandle(h);
    return running;
}

}  // namespace

bool settingsFileRead(const std::string& path, std::string& bytes) {
    bytes.clear();
    std::wstring wide;
    if (!toApiPath(path, wide)) return false;
    Handle file(openForReading(wide));
    if (!file.ok() || GetFileType(file.get()) != FILE_TYPE_DISK) return false;
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(file.get(), &info) || (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
        return false;
    }
    LARGE_INTEGER size;
    if (!GetFileSizeEx(file.get(), &size) || size.QuadPart < 0 ||
        static_cast<std::uint64_t>(size.QuadPart) > bytes.max_size()) {
        return false;
    }
    try {
        bytes.resize(static_cast<std::size_t>(size.QuadPart));
        std::size_t got = 0;
        for (;;) {
            if (got == bytes.size()) bytes.resize(got + (std::size_t{1} << 16));  // grew meanwhile
            const std::size_t room = bytes.size() - got;
            const DWORD chunk = room > (DWORD{1} << 30) ? (DWORD{1} << 30) : static_cast<DWORD>(room);
            DWORD n = 0;
            if (!ReadFile(file.get(), &bytes[got], chunk, &n, nullptr)) {
                bytes.clear();
                return false;
            }
            if (n == 0) break;
            got += n;
        }
        bytes.resize(got);
    } catch (const std::bad_alloc&) {
        bytes.clear();
        bytes.shrink_to_fit();
        return false;
    }
    return true;
}

bool settingsFileMissing(const std::string& path) {
    std::wstring wide;
    if (!toApiPath(path, wide)) return false;
    return GetFileAttributesW(wide.c_str()) == INVALID_FILE_ATTRIBUTES && GetLastError() == ERROR_FILE_NOT_FOUND;
}

SettingsFileSystem& platformSettingsFiles() {
    static Win32SettingsFiles files;
    return files;
}

bool settingsFileReplace(const std::string& path, const std::string& bytes) {
    return platformSettingsFiles().replace(path, bytes).ok();
}

void settingsRemoveLeftovers(const std::string& path) {
    std::wstring wide, target;
    if (!toApiPath(path, wide)) return;
    resolveTarget(wide, target);
    std::string name;
    if (!toUtf8(fileNameOf(target), name)) return;
    const std::wstring folder = folderOf(target);
    WIN32_FIND_DATAW found;
    const HANDLE search = FindFirstFileW((target + L".tmp.*").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) return;
    std::vector<std::wstring> leftovers;
    do {
        std::string candidate;
        std::uint32_t owner = 0;
        if (!toUtf8(found.cFileName, candidate) || !settingsTemporaryOwner(name, candidate, owner)) continue;
        // A running process of that number may be a copy of the program in
        // the middle of its write: its file stays.
        if (owner != GetCurrentProcessId() && processRunning(owner)) continue;
        leftovers.push_back(folder + L"\\" + found.cFileName);
    } while (FindNextFileW(search, &found));
    FindClose(search);
    // A file still open without delete sharing refuses; it stays as well.
    for (const std::wstring& leftover : leftovers) DeleteFileW(leftover.c_str());
}

std::string settingsCurrentDirectory() {
    for (int attempt = 0; attempt < 4; ++attempt) {
        const DWORD needed = GetCurrentDirectoryW(0, nullptr);
        if (needed == 0) return std::string();
        std::wstring wide(needed, L'\0');
        const DWORD n = GetCurrentDirectoryW(needed, &wide[0]);
        if (n == 0) return std::string();
        if (n >= needed) continue;  // changed in between: ask again
        wide.resize(n);
        std::string text;
        // A name that is not valid UTF-16 cannot be named again: no file then.
        if (!toUtf8(wide, text)) return std::string();
        return text;
    }
    return std::string();
}
