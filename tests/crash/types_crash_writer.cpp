// The product types' changes, for the crash test: makes change after change
// (tests/crash/types_crash.h) on the settings file through the real settings
// writer until it is killed. Built natively and as a Windows program.
// Portable: no windows.h.
//
//   types_crash_writer SETTINGS STATUS FIRST
//       makes changes FIRST, FIRST+1, ... to SETTINGS; before change k STATUS
//       holds "k B", after it "k E"
#include <cstdio>
#include <cstdlib>

#include "app/settings.h"
#include "tests/crash/types_crash.h"

namespace {

// One fixed-width write, flushed to the system: it survives the kill whole.
void mark(std::FILE* status, long long k, char phase) {
    std::fseek(status, 0, SEEK_SET);
    std::fprintf(status, "%020lld %c\n", k, phase);
    std::fflush(status);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: types_crash_writer SETTINGS STATUS FIRST\n");
        return 2;
    }
    std::FILE* status = std::fopen(argv[2], "r+b");
    if (status == nullptr) status = std::fopen(argv[2], "w+b");
    if (status == nullptr) return 2;
    setSettingsPath(argv[1]);
    for (long long k = std::atoll(argv[3]);; ++k) {
        mark(status, k, 'B');
        if (!editSettings([k](const std::string& bytes) { return typesCrashChange(bytes, k); }).ok()) return 2;
        mark(status, k, 'E');
    }
}
