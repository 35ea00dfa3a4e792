// Settings file, Win32 half: whole-file read and an atomic replace through a
// temporary file and MoveFileExW. Paths are UTF-8 everywhere else and become
// UTF-16 only here, so folder names outside the ANSI code page work too.
#include "app/settings_fs.h"

#include <windows.h>

#include <cstdint>
#include <new>

namespace {

class Handle {
public:
    explicit Handle(HANDLE h) : h_(h) {}
    ~Handle() {
        if (ok()) CloseHandle(h_);
    }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    HANDLE get() const { return h_; }
    bool ok() const { return h_ != INVALID_HANDLE_VALUE; }
    bool close() {
        const HANDLE h = h_;
        h_ = INVALID_HANDLE_VALUE;
        return CloseHandle(h) != 0;
    }

private:
    HANDLE h_;
};

bool toWide(const std::string& text, std::wstring& wide) {
    wide.clear();
    if (text.empty()) return true;
    if (text.size() > static_cast<std::size_t>(INT32_MAX)) return false;
    const int length = static_cast<int>(text.size());
    // Invalid UTF-8 would otherwise silently name some other file.
    const int n = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), length, nullptr, 0);
    if (n <= 0) return false;
    wide.resize(static_cast<std::size_t>(n));
    return MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), length, &wide[0], n) == n;
}

bool toUtf8(const std::wstring& wide, std::string& text) {
    text.clear();
    if (wide.empty()) return true;
    if (wide.size() > static_cast<std::size_t>(INT32_MAX)) return false;
    const int length = static_cast<int>(wide.size());
    const int n = WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, wide.data(), length, nullptr, 0, nullptr, nullptr);
    if (n <= 0) return false;
    text.resize(static_cast<std::size_t>(n));
    return WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, wide.data(), length, &text[0], n, nullptr, nullptr) == n;
}

bool startsWith(const std::wstring& s, const wchar_t* prefix) {
    return s.compare(0, wcslen(prefix), prefix) == 0;
}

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

// Virus scanners and indexers open fresh files for a moment; a short wait
// lets the write go through instead of being dropped.
bool isTransient(DWORD error) {
    return error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION || error == ERROR_ACCESS_DENIED;
}
constexpr int kAttempts = 5;
constexpr DWORD kPauseMs = 10;

HANDLE openRetrying(const std::wstring& path, DWORD access, DWORD disposition, DWORD flags) {
    for (int attempt = 1;; ++attempt) {
        const HANDLE h = CreateFileW(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                     nullptr, disposition, flags, nullptr);
        if (h != INVALID_HANDLE_VALUE) return h;
        const DWORD error = GetLastError();
        // Access denied is final here: for an existing file it means no permission.
        if (attempt >= kAttempts || (error != ERROR_SHARING_VIOLATION && error != ERROR_LOCK_VIOLATION)) {
            SetLastError(error);
            return INVALID_HANDLE_VALUE;
        }
        Sleep(kPauseMs);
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

wchar_t hexDigit(unsigned v) {
    return static_cast<wchar_t>(v < 10 ? L'0' + v : L'a' + (v - 10));
}

void appendHex(std::wstring& s, std::uint64_t v, int digits) {
    for (int i = digits - 1; i >= 0; --i) s.push_back(hexDigit(static_cast<unsigned>((v >> (4 * i)) & 0xF)));
}

// A fresh file next to the target: "<name>.tmp.<process>-<counter><clock>".
// CREATE_NEW makes the name ours alone even across processes.
HANDLE createTemporary(const std::string& target, std::wstring& tempPath) {
    static std::uint32_t counter = 0;
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::wstring suffix = L".tmp.";
        appendHex(suffix, GetCurrentProcessId(), 8);
        suffix.push_back(L'-');
        appendHex(suffix, ++counter, 8);
        appendHex(suffix, GetTickCount64(), 8);
        std::string narrowSuffix;
        if (!toUtf8(suffix, narrowSuffix) || !toApiPath(target + narrowSuffix, tempPath)) return INVALID_HANDLE_VALUE;
        const HANDLE h = CreateFileW(tempPath.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                     FILE_ATTRIBUTE_NORMAL, nullptr);
        if (h != INVALID_HANDLE_VALUE) return h;
        const DWORD error = GetLastError();
        if (error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS) return INVALID_HANDLE_VALUE;
    }
    return INVALID_HANDLE_VALUE;
}

}  // namespace

bool settingsFileRead(const std::string& path, std::string& bytes) {
    bytes.clear();
    std::wstring wide;
    if (!toApiPath(path, wide)) return false;
    Handle file(openRetrying(wide, GENERIC_READ, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL));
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

bool settingsFileReplace(const std::string& path, const std::string& bytes) {
    std::wstring target;
    if (!toApiPath(path, target)) return false;

    const DWORD attributes = GetFileAttributesW(target.c_str());
    const bool exists = attributes != INVALID_FILE_ATTRIBUTES;
    if (!exists && GetLastError() != ERROR_FILE_NOT_FOUND) return false;
    if (exists) {
        // MoveFileExW would happily replace a read-only file under some
        // file systems (and Wine running as root), so check it here.
        if (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_DEVICE)) return false;
        Handle probe(openRetrying(target, GENERIC_WRITE, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL));
        if (!probe.ok()) return false;  // no permission, or locked by someone
    }

    std::wstring temp;
    Handle file(createTemporary(path, temp));
    if (!file.ok()) return false;

    bool ok = writeAll(file.get(), bytes);
    ok = ok && FlushFileBuffers(file.get()) != 0;
    ok = file.close() && ok;
    if (ok && exists) {
        // Hidden or system attributes set by hand stay set.
        const DWORD kept = attributes & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED);
        if (kept != 0) SetFileAttributesW(temp.c_str(), kept | FILE_ATTRIBUTE_ARCHIVE);
    }
    if (ok) {
        for (int attempt = 1;; ++attempt) {
            if (MoveFileExW(temp.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) break;
            if (attempt >= kAttempts || !isTransient(GetLastError())) {
                ok = false;
                break;
            }
            Sleep(kPauseMs);
        }
    }
    if (!ok) {
        SetFileAttributesW(temp.c_str(), FILE_ATTRIBUTE_NORMAL);
        DeleteFileW(temp.c_str());
    }
    return ok;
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
