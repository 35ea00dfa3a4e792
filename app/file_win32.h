// File handles and strict UTF-8 <-> UTF-16 paths for the Win32 file halves
// (the settings file and the inspection records).
#pragma once

#include <windows.h>

#include <cstdint>
#include <cwchar>
#include <string>

// Owns one handle and closes it at the end of its scope. Copying is barred, since two owners would
// close the same handle twice. Only INVALID_HANDLE_VALUE counts as empty, so wrap handles from
// calls that report failure with that value, as CreateFileW does.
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
        // The member is emptied before the call, so the destructor does not close the handle a
        // second time even when closing fails.
        const HANDLE h = h_;
        h_ = INVALID_HANDLE_VALUE;
        return CloseHandle(h) != 0;
    }

private:
    HANDLE h_;
};

inline bool toWide(const std::string& text, std::wstring& wide) {
    wide.clear();
    // MultiByteToWideChar fails on length 0, so an empty text is answered here as a success.
    if (text.empty()) return true;
    if (text.size() > static_cast<std::size_t>(INT32_MAX)) return false;
    const int length = static_cast<int>(text.size());
    // Invalid UTF-8 would otherwise silently name some other file.
    const int n = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), length, nullptr, 0);
    if (n <= 0) return false;
    wide.resize(static_cast<std::size_t>(n));
    return MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), length, &wide[0], n) == n;
}

inline bool toUtf8(const std::wstring& wide, std::string& text) {
    text.clear();
    if (wide.empty()) return true;
    if (wide.size() > static_cast<std::size_t>(INT32_MAX)) return false;
    const int length = static_cast<int>(wide.size());
    // Refuses a lone surrogate instead of writing a replacement character; the first call only
    // measures, the second converts.
    const int n = WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, wide.data(), length, nullptr, 0, nullptr, nullptr);
    if (n <= 0) return false;
    text.resize(static_cast<std::size_t>(n));
    return WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, wide.data(), length, &text[0], n, nullptr, nullptr) == n;
}

inline bool startsWith(const std::wstring& s, const wchar_t* prefix) {
    // Case-sensitive; a string shorter than the prefix gives false.
    return s.compare(0, wcslen(prefix), prefix) == 0;
}
