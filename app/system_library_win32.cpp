/*
 * Supplies the Win32 calls that loadSystemLibrary chooses between, through a stateless loader
 * built afresh for each request.
 */
#include "app/system_library_win32.h"

#include <vector>

#include "app/system_library.h"
#include "app/text_win32.h"

namespace {

struct Win32SystemLibraryLoader final : SystemLibraryLoader {
    void* loadFromSystemFolder(const std::string& name, bool& searchRefused) override {
        const HMODULE module = LoadLibraryExW(wideFromUtf8(name).c_str(), nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
        // A successful load need not reset the last error, so the code counts only when the handle
        // is null.
        searchRefused = module == nullptr && GetLastError() == ERROR_INVALID_PARAMETER;
        return module;
    }

    std::string systemFolder() override {
        const UINT needed = GetSystemDirectoryW(nullptr, 0);
        if (needed == 0) return std::string();
        // The size query counts the terminator, the second call does not: for C:\Windows\System32
        // needed is 20, the buffer 21 and n 19. An n that reaches the buffer size means the path
        // did not fit.
        std::vector<wchar_t> folder(needed + 1, L'\0');
        const UINT n = GetSystemDirectoryW(folder.data(), UINT(folder.size()));
        if (n == 0 || n >= folder.size()) return std::string();
        return utf8FromWide(std::wstring(folder.data(), n));
    }

    void* loadFromPath(const std::string& path) override {
        // With a full path, the library's own dependencies are looked for in
        // its folder first, not in the program's.
        return LoadLibraryExW(wideFromUtf8(path).c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    }
};

}  // namespace

HMODULE loadPlatformLibrary(const char* name) {
    Win32SystemLibraryLoader loader;
    return static_cast<HMODULE>(loadSystemLibrary(loader, name));
}
