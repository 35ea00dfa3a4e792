// Product types: what one switch costs with 2 types and with 999, so that a
// full library changes over as quickly as a small one. The text benchmarks
// are the portable work of a switch on the file's bytes; the file ones add
// the settings file's reads and its flushed replace, as the PLC's switch in
// the frame callback makes them.
#include "app/settings.h"
#include "capture/model_record.h"
#include "product/product_types.h"

#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <string>

namespace {

namespace fs = std::filesystem;

ProductType benchType(int number) {
    ProductType t;
    t.number = number;
    t.name = "品種" + std::to_string(number) + "キャップ";
    t.model.modelHue = 100 + number % 200;
    t.model.tolerance = 10;
    t.model.buzzerMode = 1;
    t.model.region = InspectionRegion{40, 30, 100, 80};
    t.model.storedCaptureWidth = 320;
    t.model.storedCaptureHeight = 240;
    return t;
}

// The file as the program leaves it: [VideoCap] with a stored model and the
// window's place, then the library with `types` types (type 1 active).
// typesFirst puts the library before [VideoCap], as a hand edit may.
std::string settingsText(int types, bool typesFirst) {
    std::mt19937 random(1);
    std::string capture = "[VideoCap]\r\n";
    for (const char* line : {"Left=120", "Top=80", "UsbUse=0", "UsbNo=1"}) capture += std::string(line) + "\r\n";
    for (const auto& [key, value] : modelKeyEntries(benchType(1).model, random)) capture += key + "=" + value + "\r\n";
    std::string library = "[ProductTypes]\r\nActive=1\r\n";
    for (int n = 1; n <= types; ++n) library += typeKey(n) + "=" + typeEntryValue(benchType(n)) + "\r\n";
    return typesFirst ? library + capture : capture + library;
}

CaptureState camera() {
    CaptureState capture;
    capture.captureWidth = 320;
    capture.captureHeight = 240;
    capture.formatAcceptable = true;
    return capture;
}

// The portable half of one switch on the bytes: read the library and find
// the type, check it against the camera, make the edited file text, then
// what follows the replace (the model loaded, the title from the library).
std::string switchOnText(const std::string& bytes, int number, const CaptureState& capture, std::mt19937& random) {
    const TypeLibrary library = parseTypeLibrary(bytes);
    const ProductType* type = findType(library, number);
    if (type == nullptr || typeSwitchProblem(*type, capture) != nullptr) return bytes;
    std::string edited = withTypeSwitched(bytes, *type, random);
    const ModelRecord loaded = modelRecordIn(edited);
    benchmark::DoNotOptimize(typeTitleText(parseTypeLibrary(edited), loaded));
    return edited;
}

// Switches between the library's first and last type, so that every switch
// changes [VideoCap] and Active.
void typeSwitchText(benchmark::State& state, bool typesFirst) {
    const int types = int(state.range(0));
    const CaptureState capture = camera();
    std::mt19937 random(2);
    std::string bytes = settingsText(types, typesFirst);
    state.counters["file_kb"] = double(bytes.size()) / 1024.0;
    int round = 0;
    for (auto _ : state) {
        bytes = switchOnText(bytes, round++ % 2 == 0 ? types : 1, capture, random);
        benchmark::DoNotOptimize(bytes.data());
    }
}

void BM_TypeSwitchText(benchmark::State& state) { typeSwitchText(state, false); }
BENCHMARK(BM_TypeSwitchText)->ArgName("types")->Arg(2)->Arg(999)->Unit(benchmark::kMicrosecond);

void BM_TypeSwitchTextLibraryFirst(benchmark::State& state) { typeSwitchText(state, true); }
BENCHMARK(BM_TypeSwitchTextLibraryFirst)->ArgName("types")->Arg(2)->Arg(999)->Unit(benchmark::kMicrosecond);

// The same switch through the settings file, call for call as the PLC's
// switch makes it: the file read and the library parsed, the edit as one
// flushed replace, the model loaded key by key, the title read afresh.
void BM_TypeSwitchFile(benchmark::State& state) {
    const int types = int(state.range(0));
    std::random_device seed;
    const fs::path dir = fs::temp_directory_path() / ("quorlin-types-bench-" + std::to_string(seed()));
    fs::create_directories(dir);
    setSettingsPath((dir / "quorlin.ini").u8string());
    std::ofstream(dir / "quorlin.ini", std::ios::binary) << settingsText(types, false);
    const CaptureState capture = camera();
    std::mt19937 random(3);
    int round = 0;
    for (auto _ : state) {
        const int number = round++ % 2 == 0 ? types : 1;
        std::string bytes;
        readSettingsFile(bytes);
        const TypeLibrary library = parseTypeLibrary(bytes);
        const ProductType* type = findType(library, number);
        if (type == nullptr || typeSwitchProblem(*type, capture) != nullptr) {
            state.SkipWithError("the type cannot be switched to");
            break;
        }
        const ProductType chosen = *type;
        const SettingsFileStatus status =
            editSettings([&](const std::string& current) { return withTypeSwitched(current, chosen, random); });
        if (!status.ok()) {
            state.SkipWithError("the settings file was not written");
            break;
        }
        const ModelRecord loaded = loadModelRecord();
        readSettingsFile(bytes);
        benchmark::DoNotOptimize(typeTitleText(parseTypeLibrary(bytes), loaded));
    }
    setSettingsPath(std::string());
    std::error_code ec;
    fs::remove_all(dir, ec);
}
BENCHMARK(BM_TypeSwitchFile)->ArgName("types")->Arg(2)->Arg(999)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
