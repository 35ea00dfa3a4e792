// The headless demo of scripts/run on its own: the line of e2e_demo.cpp
// without the end-to-end driver's scenarios, so a first run builds one
// source file instead of the whole driver.
//   quorlin_demo WORKDIR QUORLIN_EXE [PARTS]
#include <algorithm>
#include <cstdio>

#include "tests/e2e/e2e_support.h"

using namespace e2e;

int wmain(int argc, wchar_t** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: quorlin_demo WORKDIR QUORLIN_EXE [PARTS]\n");
        return 2;
    }
    const Args args{dosPath(argv[1]), dosPath(argv[2])};
    report.open(args.workdir + L"\\result.txt");
    report.line("demo in " + utf8(args.workdir));
    writeDemoSetup(args.workdir);
    return runDemo(args, argc > 3 ? std::max(1, _wtoi(argv[3])) : 12).complete ? 0 : 1;
}
