// Entry point: hands the arguments to probeMain as UTF-8 (wide arguments on
// Windows, so file names in any language work whatever the code page). Its
// text is UTF-8 too: a Windows console is given it as UTF-16, so Japanese
// reads right whatever the console's code page; a file or pipe gets the bytes.
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "tools/probe/probe.h"

#ifdef _WIN32
#include <windows.h>

static std::string utf8Of(const wchar_t* w) {
    const int n = WideCharToMultiByte(CP_UTF8, 0, w, -1, nullptr, 0, nullptr, nullptr);
    if (n <= 1) return std::string();
    std::string s(std::size_t(n - 1), '\0');
    WideCharToMultiByte(CP_UTF8, 0, w, -1, &s[0], n, nullptr, nullptr);
    return s;
}

static void writeOut(DWORD which, const std::string& text) {
    if (text.empty()) return;
    const HANDLE h = GetStdHandle(which);
    DWORD mode = 0, done = 0;
    if (h != nullptr && h != INVALID_HANDLE_VALUE && GetConsoleMode(h, &mode)) {
        const int n = MultiByteToWideChar(CP_UTF8, 0, text.data(), int(text.size()), nullptr, 0);
        std::wstring w(std::size_t(n), L'\0');
        MultiByteToWideChar(CP_UTF8, 0, text.data(), int(text.size()), &w[0], n);
        WriteConsoleW(h, w.data(), DWORD(w.size()), &done, nullptr);
    } else {
        (which == STD_OUTPUT_HANDLE ? std::cout : std::cerr) << text << std::flush;
    }
}

int wmain(int argc, wchar_t** argv) {
    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i) args.push_back(utf8Of(argv[i]));
    std::ostringstream out, err;
    const int rc = probeMain(args, out, err);
    writeOut(STD_OUTPUT_HANDLE, out.str());
    writeOut(STD_ERROR_HANDLE, err.str());
    return rc;
}
#else
int main(int argc, char** argv) {
    return probeMain(std::vector<std::string>(argv + 1, argv + argc), std::cout, std::cerr);
}
#endif
