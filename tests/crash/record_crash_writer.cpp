// The recorder at work, for the crash test: submits one record after the
// other, as fast as inspections could come, through the real Recorder and the
// platform's storage, until it is killed. Built natively and as a Windows
// program. Portable: no windows.h.
//
//   record_crash_writer FOLDER SPOOL FIRST
//       records FIRST, FIRST+1, ... into FOLDER through the spool SPOOL;
//       prints each count on its own line just before submitting it
//       ("dropped K" when submit refused it)
//   record_crash_writer FOLDER SPOOL forward
//       forwards what earlier runs left in SPOOL, then ends: 0 when the spool
//       is empty, 1 when it is not within a minute
//
// Record k is fully determined by k (see crashRecord in record_crash.h): every
// fifth one is NG and comes with a picture of a frame drawn from k.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "record/recorder.h"
#include "tests/crash/record_crash.h"

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: record_crash_writer FOLDER SPOOL FIRST|forward\n");
        return 2;
    }
    Recorder recorder(platformRecordStorage());
    RecordSettings settings;
    settings.enabled = true;
    settings.folder = argv[1];
    settings.spool = argv[2];
    settings.pictures = PictureMode::NgOnly;
    settings.keepDays = 0;
    settings.computer = kCrashComputer;
    if (std::strcmp(argv[3], "forward") == 0) {
        recorder.start(settings);
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (std::chrono::steady_clock::now() < end) {
            const RecorderStatus s = recorder.status();
            if (s.spoolRead && s.waiting == 0) {
                recorder.stop(0);
                return 0;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return 1;
    }
    recorder.start(settings);
    for (long long k = std::atoll(argv[3]);; ++k) {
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
