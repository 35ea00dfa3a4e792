// The recorder at work, for the crash test: submits one record after the
// other, as fast as inspections could come, through the real Recorder and the
// platform's storage, until it is killed. Built natively and as a Windows
// program. Portable: no windows.h.
//
//   record_crash_writer FOLDER FIRST
//       records FIRST, FIRST+1, ... into FOLDER; prints each count on its own
//       line just before submitting it ("dropped K" when submit refused it)
//
// Record k is fully determined by k (see crashRecord in record_crash.h): every
// fifth one is NG and comes with a picture of a frame drawn from k.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "record/recorder.h"
#include "tests/crash/record_crash.h"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: record_crash_writer FOLDER FIRST\n");
        return 2;
    }
    Recorder recorder(platformRecordStorage());
    RecordSettings settings;
    settings.enabled = true;
    settings.folder = argv[1];
    settings.pictures = PictureMode::NgOnly;
    settings.keepDays = 0;
    settings.computer = kCrashComputer;
    recorder.start(settings);
    for (long long k = std::atoll(argv[2]);; ++k) {
        const std::vector<std::uint8_t> pixels = crashFramePixels(k);
        const FrameBuffer frame{pixels.data(), kCrashFrameWidth, kCrashFrameHeight};
        std::printf("%lld\n", k);
        std::fflush(stdout);
        if (!recorder.submit(crashRecord(k), &frame)) {
            std::printf("dropped %lld\n", k);
            std::fflush(stdout);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(3));
    }
}
