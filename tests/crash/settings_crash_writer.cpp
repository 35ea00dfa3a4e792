// The model store's writes, for the crash test: stores one model after the
// other with the real storeModelKeys until it is killed. Built natively and
// as a Windows program, so both platform halves of the settings file are
// killed in the middle of their work. Portable: no windows.h.
//
//   settings_crash_writer loop SETTINGS STATUS FIRST
//       stores FIRST, FIRST+1, ... into SETTINGS; before store k STATUS holds
//       "k B", after it "k E"
//   settings_crash_writer once SETTINGS K
//       store K into SETTINGS, then exit
//   settings_crash_writer replay FIRST LAST FOLDER
//       FOLDER/store-K.ini for each K from FIRST to LAST, each from nothing
//   settings_crash_writer read SETTINGS OUT
//       OUT gets "key=value" for each key of the store, as readSetting gives it
//
// Store k is fully determined by k: even k is model A (a red 320x240 frame),
// odd k model B (a blue 640x480 frame); the two differ in every key, and the
// filler values come from a generator seeded with k.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "app/settings.h"
#include "model/model_store.h"

namespace {

struct Model {
    std::int32_t width, height;
    std::uint8_t blue, green, red;
    InspectionRegion region;
    std::int32_t tolerance, buzzer;
};

// Hues 113 (red) and 353 (blue): filler ranges 113..123 and 353..363 never meet.
const Model kModels[2] = {
    {320, 240, 0, 0, 255, {10, 20, 30, 40}, 5, 1},
    {640, 480, 255, 0, 0, {100, 110, 50, 60}, 9, 3},
};

bool store(long long k) {
    const Model& m = kModels[k % 2];
    std::vector<std::uint8_t> pixels(std::size_t(m.width) * std::size_t(m.height) * 3);
    for (std::size_t i = 0; i < pixels.size(); i += 3) {
        pixels[i] = m.blue;
        pixels[i + 1] = m.green;
        pixels[i + 2] = m.red;
    }
    const FrameBuffer frame{pixels.data(), m.width, m.height};
    std::mt19937 random(static_cast<std::uint32_t>(k * 2654435761u + 17u));
    return storeModelKeys(frame, m.region, m.tolerance, m.buzzer, random);
}

// One fixed-width write, flushed to the system: it survives the kill whole.
void mark(std::FILE* status, long long k, char phase) {
    std::fseek(status, 0, SEEK_SET);
    std::fprintf(status, "%020lld %c\n", k, phase);
    std::fflush(status);
}

int loop(const char* settings, const char* statusPath, long long first) {
    std::FILE* status = std::fopen(statusPath, "r+b");
    if (status == nullptr) status = std::fopen(statusPath, "w+b");
    if (status == nullptr) {
        std::fprintf(stderr, "cannot open %s\n", statusPath);
        return 2;
    }
    setSettingsPath(settings);
    for (long long k = first;; ++k) {
        mark(status, k, 'B');
        if (!store(k)) return 2;
        mark(status, k, 'E');
    }
}

int replay(long long first, long long last, const std::string& folder) {
    for (long long k = first; k <= last; ++k) {
        const std::string path = folder + "/store-" + std::to_string(k) + ".ini";
        std::remove(path.c_str());
        setSettingsPath(path);
        if (!store(k)) return 2;
    }
    return 0;
}

int read(const char* settings, const char* outPath) {
    setSettingsPath(settings);
    std::FILE* out = std::fopen(outPath, "wb");
    if (out == nullptr) return 2;
    std::vector<std::string> keys;
    for (int i = 1; i <= 255; ++i) keys.push_back("AData" + std::to_string(i));
    for (const char* k : {"ACapWidth", "ACapHeight", "ALeft", "ATop", "AWidth", "AHeight", "AJudge", "ABuzzer"})
        keys.push_back(k);
    for (const std::string& k : keys) std::fprintf(out, "%s=%ld\n", k.c_str(), long(readSetting(k, -1)));
    return std::fclose(out) == 0 ? 0 : 2;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "loop" && argc == 5) return loop(argv[2], argv[3], std::atoll(argv[4]));
    if (mode == "once" && argc == 4) {
        setSettingsPath(argv[2]);
        return store(std::atoll(argv[3])) ? 0 : 2;
    }
    if (mode == "read" && argc == 4) return read(argv[2], argv[3]);
    if (mode == "replay" && argc == 5) return replay(std::atoll(argv[2]), std::atoll(argv[3]), argv[4]);
    std::fprintf(stderr,
                 "usage: settings_crash_writer loop SETTINGS STATUS FIRST\n"
                 "       settings_crash_writer once SETTINGS K\n"
                 "       settings_crash_writer replay FIRST LAST FOLDER\n"
                 "       settings_crash_writer read SETTINGS OUT\n");
    return 2;
}
