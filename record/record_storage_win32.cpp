// Inspection records, Win32 half. The day's file is opened for appending
// only and shared for everything, so Excel or the report can read it while
// we write; each append is flushed before the handle is closed. Pictures go
// through a temporary renamed into place. Paths are UTF-8 elsewhere and
// become UTF-16 here, so folder names outside the ANSI code page work too.
#include "record/record_storage.h"
#include "app/file_win32.h"

#include <windows.h>

#include <cstdint>

namespace {

// Backslashes throughout; from MAX_PATH on the \\?\ form, which lifts the
// length limit (a share's deep folders reach it) and needs a full path.
bool toApiPath(const std::string& path, std::wstring& wide) {
    if (path.empty() || !toWide(path, wide)) return false;
    for (wchar_t& c : wide)
        if (c == L'/') c = L'\\';
    if (wide.size() < MAX_PATH - 12 || startsWith(wide, L"\\\\?\\")) return true;
    DWORD n = GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
    if (n == 0) return false;
    std::wstring full(n, L'\0');
    n = GetFullPathNameW(wide.c_str(), n, &full[0], nullptr);
    if (n == 0 || n >= full.size()) return false;
    full.resize(n);
    if (startsWith(full, L"\\\\?\\") || startsWith(full, L"\\\\.\\"))
        wide = full;
    else if (startsWith(full, L"\\\\"))
        wide = L"\\\\?\\UNC\\" + full.substr(2);
    else
        wide = L"\\\\?\\" + full;
    return true;
}

std::wstring parentOf(const std::wstring& path) {
    const std::size_t slash = path.find_last_of(L'\\');
    return slash == std::wstring::npos ? std::wstring() : path.substr(0, slash);
}

StorageResult fault(DWORD error) { return {recordFaultFromWindowsError(error), std::uint32_t(error)}; }

StorageResult badName() { return {RecordFault::Other, ERROR_INVALID_NAME}; }

// A write that failed for a reason Windows does not name as a full disk may
// still have run out of room (some shares answer so): asked directly.
StorageResult writeFault(DWORD error, const std::wstring& path, std::size_t needed) {
    StorageResult r = fault(error);
    if (r.fault != RecordFault::Other) return r;
    ULARGE_INTEGER free;
    const std::wstring folder = parentOf(path) + L"\\";
    if (GetDiskFreeSpaceExW(folder.c_str(), &free, nullptr, nullptr) && free.QuadPart < needed)
        return {RecordFault::DiskFull, std::uint32_t(error)};
    return r;
}

bool writeAll(HANDLE h, const std::string& bytes, std::size_t& written) {
    written = 0;
    while (written < bytes.size()) {
        const std::size_t left = bytes.size() - written;
        const DWORD chunk = left > (DWORD{1} << 30) ? (DWORD{1} << 30) : static_cast<DWORD>(left);
        DWORD n = 0;
        if (!WriteFile(h, bytes.data() + written, chunk, &n, nullptr)) return false;
        if (n == 0) {
            SetLastError(ERROR_WRITE_FAULT);
            return false;
        }
        written += n;
    }
    return true;
}

StorageResult makeFolderChain(const std::wstring& path, int depth) {
    if (CreateDirectoryW(path.c_str(), nullptr)) return {};
    DWORD error = GetLastError();
    if (error == ERROR_ALREADY_EXISTS || error == ERROR_ACCESS_DENIED) {
        // A drive's root or a share answers "denied" to being created.
        const DWORD attributes = GetFileAttributesW(path.c_str());
        if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)) return {};
        // A file with the folder's name: there is no folder to write to.
        if (error == ERROR_ALREADY_EXISTS) return {RecordFault::FolderMissing, error};
        return fault(error);
    }
    if (error != ERROR_PATH_NOT_FOUND || depth > 64) return fault(error);
    const std::wstring parent = parentOf(path);
    // A drive or share that is not there ends the climb.
    if (parent.empty() || parent == path || parent.back() == L':' || parent == L"\\\\?" ||
        parent == L"\\\\?\\UNC" || parent == L"\\" || parent == L"\\\\")
        return {RecordFault::FolderMissing, error};
    const StorageResult up = makeFolderChain(parent, depth + 1);
    if (!up.ok()) return up;
    if (CreateDirectoryW(path.c_str(), nullptr)) return {};
    error = GetLastError();
    return error == ERROR_ALREADY_EXISTS ? StorageResult{} : fault(error);
}

// The last maxBytes of a file (npos: all of it).
StorageResult readFrom(const std::string& path, std::size_t maxBytes, std::string& bytes) {
    bytes.clear();
    std::wstring wide;
    if (!toApiPath(path, wide)) return badName();
    Handle file(CreateFileW(wide.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                            nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.ok()) return fault(GetLastError());
    LARGE_INTEGER length;
    if (!GetFileSizeEx(file.get(), &length)) return fault(GetLastError());
    const std::uint64_t size = std::uint64_t(length.QuadPart);
    const std::uint64_t want = maxBytes < size ? maxBytes : size;
    if (want > (std::uint64_t(1) << 31)) return {RecordFault::Other, ERROR_NOT_ENOUGH_MEMORY};
    LARGE_INTEGER at;
    at.QuadPart = LONGLONG(size - want);
    if (!SetFilePointerEx(file.get(), at, nullptr, FILE_BEGIN)) return fault(GetLastError());
    bytes.resize(std::size_t(want));
    std::size_t got = 0;
    while (got < bytes.size()) {
        DWORD n = 0;
        if (!ReadFile(file.get(), &bytes[got], DWORD(bytes.size() - got), &n, nullptr)) {
            bytes.clear();
            return fault(GetLastError());
        }
        if (n == 0) break;  // the file shrank meanwhile
        got += n;
    }
    bytes.resize(got);
    return {};
}

class Win32RecordStorage : public RecordStorage {
public:
    StorageResult makeFolders(const std::string& path) override {
        if (path.empty()) return {RecordFault::FolderMissing, ERROR_PATH_NOT_FOUND};
        std::wstring wide;
        if (!toApiPath(path, wide)) return badName();
        while (wide.size() > 3 && wide.back() == L'\\') wide.pop_back();
        return makeFolderChain(wide, 0);
    }

    StorageResult fileEnd(const std::string& path, std::uint64_t& size, char& lastByte) override {
        size = 0;
        lastByte = '\n';
        std::wstring wide;
        if (!toApiPath(path, wide)) return badName();
        Handle file(CreateFileW(wide.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
        if (!file.ok()) {
            const DWORD error = GetLastError();
            return error == ERROR_FILE_NOT_FOUND ? StorageResult{} : fault(error);
        }
        LARGE_INTEGER length;
        if (!GetFileSizeEx(file.get(), &length)) return fault(GetLastError());
        if (length.QuadPart <= 0) return {};
        LARGE_INTEGER at;
        at.QuadPart = length.QuadPart - 1;
        DWORD n = 0;
        if (!SetFilePointerEx(file.get(), at, nullptr, FILE_BEGIN) || !ReadFile(file.get(), &lastByte, 1, &n, nullptr))
            return fault(GetLastError());
        if (n != 1) return {RecordFault::Other, ERROR_READ_FAULT};
        size = std::uint64_t(length.QuadPart);
        return {};
    }

    StorageResult append(const std::string& path, const std::string& bytes, std::size_t& written) override {
        written = 0;
        std::wstring wide;
        if (!toApiPath(path, wide)) return badName();
        // FILE_APPEND_DATA alone: every write lands at the end, whoever else has the file open.
        Handle file(CreateFileW(wide.c_str(), FILE_APPEND_DATA | SYNCHRONIZE,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                                FILE_ATTRIBUTE_NORMAL, nullptr));
        if (!file.ok()) {
            const DWORD error = GetLastError();
            // Access denied on a file marked read-only is the mark, not the rights.
            const DWORD attributes = GetFileAttributesW(wide.c_str());
            if (error == ERROR_ACCESS_DENIED && attributes != INVALID_FILE_ATTRIBUTES &&
                (attributes & FILE_ATTRIBUTE_READONLY) && !(attributes & FILE_ATTRIBUTE_DIRECTORY))
                return {RecordFault::ReadOnly, error};
            return fault(error);
        }
        if (!writeAll(file.get(), bytes, written)) return writeFault(GetLastError(), wide, bytes.size() - written);
        // The flush needs write or append access; append alone is enough.
        if (!FlushFileBuffers(file.get())) return writeFault(GetLastError(), wide, 0);
        if (!file.close()) return fault(GetLastError());
        return {};
    }

    StorageResult writeWhole(const std::string& path, const std::string& bytes) override {
        std::wstring wide;
        if (!toApiPath(path, wide)) return badName();
        const std::wstring temp = wide + L".tmp";
        StorageResult r;
        {
            Handle file(CreateFileW(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                                    nullptr));
            if (!file.ok()) return fault(GetLastError());
            std::size_t written = 0;
            if (!writeAll(file.get(), bytes, written))
                r = writeFault(GetLastError(), temp, bytes.size() - written);
            else if (!FlushFileBuffers(file.get()))
                r = writeFault(GetLastError(), temp, 0);
            else if (!file.close())
                r = fault(GetLastError());
        }
        if (r.ok() && !MoveFileExW(temp.c_str(), wide.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
            r = fault(GetLastError());
        if (!r.ok()) DeleteFileW(temp.c_str());
        return r;
    }

    StorageResult readWhole(const std::string& path, std::string& bytes) override {
        return readFrom(path, std::string::npos, bytes);
    }

    // Excel opens a workbook letting others read only: reading it shares everything.
    StorageResult readTail(const std::string& path, std::size_t maxBytes, std::string& tail) override {
        const StorageResult r = readFrom(path, maxBytes, tail);
        return r.systemError == ERROR_FILE_NOT_FOUND ? StorageResult{} : r;
    }

    StorageResult list(const std::string& folder, std::vector<FolderEntry>& entries) override {
        entries.clear();
        std::wstring wide;
        if (!toApiPath(folder + "/*", wide)) return badName();
        WIN32_FIND_DATAW found;
        const HANDLE find = FindFirstFileExW(wide.c_str(), FindExInfoBasic, &found, FindExSearchNameMatch, nullptr, 0);
        if (find == INVALID_HANDLE_VALUE) {
            const DWORD error = GetLastError();
            return error == ERROR_FILE_NOT_FOUND || error == ERROR_NO_MORE_FILES ? StorageResult{} : fault(error);
        }
        do {
            const std::wstring name = found.cFileName;
            if (name == L"." || name == L"..") continue;
            std::string utf8;
            // A name that is not valid UTF-16 is nothing we wrote.
            if (!toUtf8(name, utf8)) continue;
            // A link or junction is none of ours: never entered or deleted.
            if (found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) continue;
            entries.push_back({utf8, (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0,
                               (std::uint64_t(found.nFileSizeHigh) << 32) | found.nFileSizeLow});
        } while (FindNextFileW(find, &found));
        const DWORD error = GetLastError();
        FindClose(find);
        return error == ERROR_NO_MORE_FILES ? StorageResult{} : fault(error);
    }

    StorageResult removeFile(const std::string& path) override {
        std::wstring wide;
        if (!toApiPath(path, wide)) return badName();
        if (!DeleteFileW(wide.c_str())) return fault(GetLastError());
        return {};
    }

    StorageResult removeEmptyFolder(const std::string& path) override {
        std::wstring wide;
        if (!toApiPath(path, wide)) return badName();
        if (!RemoveDirectoryW(wide.c_str())) return fault(GetLastError());
        return {};
    }

    StorageResult lockFile(const std::string& path, std::uint64_t& lock) override {
        lock = 0;
        std::wstring wide;
        if (!toApiPath(path, wide)) return badName();
        // No sharing: a second opener gets ERROR_SHARING_VIOLATION until this handle closes.
        const HANDLE file = CreateFileW(wide.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS,
                                        FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file == INVALID_HANDLE_VALUE) return fault(GetLastError());
        lock = std::uint64_t(reinterpret_cast<std::uintptr_t>(file));
        return {};
    }

    void unlockFile(std::uint64_t lock) override {
        if (lock != 0) CloseHandle(reinterpret_cast<HANDLE>(std::uintptr_t(lock)));
    }

    RecordTime now() override {
        SYSTEMTIME t;
        GetLocalTime(&t);
        return {t.wYear, t.wMonth, t.wDay, t.wHour, t.wMinute, t.wSecond, t.wMilliseconds};
    }
};

}  // namespace

RecordStorage& platformRecordStorage() {
    static Win32RecordStorage storage;
    return storage;
}
