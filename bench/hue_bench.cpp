// Region tally over a whole 640 x 480 frame, the largest the camera side
// admits: the plain definition against the product, on noise (every pixel a
// different colour) and on one flat colour.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <vector>

#include "inspect/hue.h"

namespace {

constexpr std::int32_t kWidth = 640;
constexpr std::int32_t kHeight = 480;

// The frame is filled on the first call and kept, so the plain and product runs tally identical
// bytes; the fixed seed repeats them from run to run.
const std::vector<std::uint8_t>& randomPixels() {
    static const std::vector<std::uint8_t> pixels = [] {
        std::vector<std::uint8_t> p(static_cast<std::size_t>(kWidth) * kHeight * 3);
        std::mt19937 rng(20240611);
        for (auto& byte : p) byte = static_cast<std::uint8_t>(rng() >> 24);
        return p;
    }();
    return pixels;
}

const std::vector<std::uint8_t>& uniformPixels() {
    static const std::vector<std::uint8_t> pixels = [] {
        std::vector<std::uint8_t> p(static_cast<std::size_t>(kWidth) * kHeight * 3);
        for (std::size_t i = 0; i < p.size(); i += 3) {
            p[i] = 40;       // blue
            p[i + 1] = 120;  // green
            p[i + 2] = 200;  // red
        }
        return p;
    }();
    return pixels;
}

// The tally function is a template argument, so every variant goes through this same loop and only
// the function differs. Frame and region are built before timing starts.
template <HueTally (*Tally)(const FrameBuffer&, const InspectionRegion&)>
void runTally(benchmark::State& state, const std::vector<std::uint8_t>& pixels) {
    const FrameBuffer frame{pixels.data(), kWidth, kHeight};
    const InspectionRegion region{0, 0, kWidth, kHeight};
    for (auto _ : state) {
        HueTally tally = Tally(frame, region);
        benchmark::DoNotOptimize(tally);
    }
    // Items are pixels, 307200 an iteration, so the reported rate reads as pixels a second.
    state.SetItemsProcessed(state.iterations() * kWidth * kHeight);
}

void hueRandomPlain(benchmark::State& state) { runTally<tallyRegionHuePlain>(state, randomPixels()); }
void hueRandomProduct(benchmark::State& state) { runTally<tallyRegionHue>(state, randomPixels()); }
void hueUniformPlain(benchmark::State& state) { runTally<tallyRegionHuePlain>(state, uniformPixels()); }
void hueUniformProduct(benchmark::State& state) { runTally<tallyRegionHue>(state, uniformPixels()); }

// The product with a narrower kernel than this CPU picks: what a PC without
// AVX-512 or without AVX2 (SSE2 only) gets.
template <HueKernel Kernel>
void hueRandomWithKernel(benchmark::State& state) {
    // Chosen before the loop, so the switch is not timed; a refused kernel is reported as an error
    // instead of timing another one under this name.
    if (!forceHueKernel(Kernel)) {
        state.SkipWithError("this CPU lacks the kernel");
        return;
    }
    runTally<tallyRegionHue>(state, randomPixels());
    // The forced kernel would otherwise stay in force for benchmarks that run later.
    resetHueKernel();
}

void hueTable(benchmark::State& state) {
    // One 16-bit entry for each of the 256 * 256 * 256 colours, 32 MiB, allocated outside the
    // timed loop.
    std::vector<std::uint16_t> table(16777216);
    for (auto _ : state) {
        writeHueTable(table.data());
        benchmark::DoNotOptimize(table.data());
    }
}

}  // namespace

// The ratio reporter in bench_main.cpp pairs names by their ending: hue_random/plain and
// hue_random/product share the group hue_random, so both must keep the same prefix.
BENCHMARK(hueRandomPlain)->Name("hue_random/plain")->Unit(benchmark::kMillisecond);
BENCHMARK(hueRandomProduct)->Name("hue_random/product")->Unit(benchmark::kMillisecond);
BENCHMARK(hueUniformPlain)->Name("hue_uniform/plain")->Unit(benchmark::kMillisecond);
BENCHMARK(hueUniformProduct)->Name("hue_uniform/product")->Unit(benchmark::kMillisecond);
// This name does not end in /product, so the row is displayed but stays out of the ratio lines.
BENCHMARK(hueRandomWithKernel<HueKernel::Avx2>)->Name("hue_random/product_avx2_kernel")->Unit(benchmark::kMillisecond);
BENCHMARK(hueRandomWithKernel<HueKernel::Baseline>)
    ->Name("hue_random/product_baseline_kernel")
    ->Unit(benchmark::kMillisecond);
BENCHMARK(hueTable)->Name("hue_table/write_all_colours")->Unit(benchmark::kMillisecond);
