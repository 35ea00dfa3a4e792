// Entry point: hands the arguments to probeMain as UTF-8 (wide arguments on
// Windows, so file names in any language work whatever the code page).
#include <iostream>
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

int wmain(int argc, wchar_t** argv) {
    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i) args.push_back(utf8Of(argv[i]));
    return probeMain(args, std::cout, std::cerr);
}
#else
int main(int argc, char** argv) {
    return probeMain(std::vector<std::string>(argv + 1, argv + argc), std::cout, std::cerr);
}
#endif
