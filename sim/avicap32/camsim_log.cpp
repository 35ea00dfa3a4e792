#include "sim/avicap32/camsim_log.h"

#include <windows.h>

namespace camsim {

void logLine(const std::wstring& folder, const std::string& line) {
    const std::wstring path = folder + L"\\camsim.log";
    // Opened per line: the file can be removed or read by a test at any time.
    HANDLE h = CreateFileW(path.c_str(), FILE_APPEND_DATA,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return;
    const std::string text = line + "\n";
    DWORD put = 0;
    WriteFile(h, text.data(), DWORD(text.size()), &put, nullptr);
    CloseHandle(h);
}

std::wstring currentFolder() {
    const DWORD n = GetCurrentDirectoryW(0, nullptr);
    if (n == 0) return L".";
    std::wstring dir(n, L'\0');
    const DWORD got = GetCurrentDirectoryW(n, &dir[0]);
    dir.resize(got);
    while (dir.size() > 3 && (dir.back() == L'\\' || dir.back() == L'/')) dir.pop_back();
    if (!dir.empty() && dir.back() == L'\\') dir.pop_back();  // "C:\" -> "C:"
    return dir;
}

}  // namespace camsim
