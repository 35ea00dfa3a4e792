// Settings file: the model store's burst of 263 writes, each one a full
// read, edit, flushed temporary file and rename, and a single read.
#include "app/settings.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// A private folder under the temp directory, removed again afterwards.
class BenchFolder {
public:
    BenchFolder() {
        std::random_device seed;
        dir_ = fs::temp_directory_path() / ("quorlin-settings-bench-" + std::to_string(seed()));
        fs::create_directories(dir_);
        setSettingsPath((dir_ / "quorlin.ini").u8string());
    }
    ~BenchFolder() {
        setSettingsPath(std::string());
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }

private:
    fs::path dir_;
};

std::vector<std::string> modelKeys() {
    std::vector<std::string> keys;
    for (int i = 1; i <= 255; ++i) keys.push_back("AData" + decimalText(i));
    for (const char* key : {"ACapWidth", "ACapHeight", "ALeft", "ATop", "AWidth", "AHeight", "AJudge", "ABuzzer"}) {
        keys.push_back(key);
    }
    return keys;
}

void storeModel(const std::vector<std::string>& keys, std::int32_t hue, std::mt19937& rng) {
    for (std::size_t i = 0; i < keys.size(); ++i) {
        std::int32_t value = hue + static_cast<std::int32_t>(rng() % 11);
        if (i == 128) value = hue;             // AData129
        if (i >= 255) value = hue + static_cast<std::int32_t>(i);  // region and choices
        writeSetting(keys[i], decimalText(value));
    }
}

void BM_SettingsModelStoreBurst(benchmark::State& state) {
    BenchFolder folder;
    const std::vector<std::string> keys = modelKeys();
    std::mt19937 rng(1);
    storeModel(keys, 200, rng);  // the file already holds every key
    // Hues 100 and 300 in turn: every value changes, so no write is skipped.
    std::int32_t round = 0;
    for (auto _ : state) {
        storeModel(keys, 100 + 200 * (round++ % 2), rng);
    }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(keys.size()));
}
BENCHMARK(BM_SettingsModelStoreBurst)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_SettingsReadOne(benchmark::State& state) {
    BenchFolder folder;
    const std::vector<std::string> keys = modelKeys();
    std::mt19937 rng(2);
    storeModel(keys, 200, rng);
    for (auto _ : state) {
        benchmark::DoNotOptimize(readSetting("Adata129", 30));
    }
}
BENCHMARK(BM_SettingsReadOne)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace
