// One 640 x 480 region, the largest the camera side admits, measured the ways
// that matter side by side on the same frames, one thread:
//   previous  - the tally as it was made before the region pass
//   product   - measureRegion: the tally and all the figures
//   opencv    - OpenCV's cvtColor(BGR2HSV_FULL) and cv::mean (when built with it)
// and what reading the frame costs at all (one plain read, one memcpy; and
// the read and the pass with the frame flushed from the caches), so the pass
// can be set against the memory's limit. Frames: a camera-like picture with
// sensor noise, and random colours.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "inspect/hue.h"
#include "inspect/hue_internal.h"

#if defined(__x86_64__) || defined(__i386__)
#include <emmintrin.h>
#define QUORLIN_BENCH_FLUSH 1
#endif

#ifdef QUORLIN_BENCH_OPENCV
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#endif

namespace {

constexpr std::int32_t kWidth = 640;
constexpr std::int32_t kHeight = 480;
constexpr std::size_t kBytes = static_cast<std::size_t>(kWidth) * kHeight * 3;

std::uint8_t clampByte(int v) { return static_cast<std::uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v); }

// A grey-blue conveyor with a lit gradient, an orange cap and a green label
// on it, a clipped highlight, and noise of about 4 levels on every channel.
const std::vector<std::uint8_t>& cameraPixels() {
    static const std::vector<std::uint8_t> pixels = [] {
        std::vector<std::uint8_t> p(kBytes);
        std::mt19937 rng(20261101);
        std::normal_distribution<double> noise(0.0, 4.0);
        for (std::int32_t y = 0; y < kHeight; ++y) {
            for (std::int32_t x = 0; x < kWidth; ++x) {
                const double light = 0.75 + 0.25 * x / kWidth;
                double red = 96 * light, green = 104 * light, blue = 118 * light;
                const double dx = x - 300, dy = y - 240;
                if (dx * dx + dy * dy < 130.0 * 130.0) red = 235 * light, green = 120 * light, blue = 30 * light;
                if (x > 470 && x < 600 && y > 60 && y < 160) red = 40, green = 170, blue = 70;
                if ((x - 270) * (x - 270) + (y - 200) * (y - 200) < 18 * 18) red = green = blue = 300;
                const std::size_t o = (static_cast<std::size_t>(kHeight - 1 - y) * kWidth + x) * 3;
                p[o] = clampByte(static_cast<int>(blue + noise(rng)));
                p[o + 1] = clampByte(static_cast<int>(green + noise(rng)));
                p[o + 2] = clampByte(static_cast<int>(red + noise(rng)));
            }
        }
        return p;
    }();
    return pixels;
}

const std::vector<std::uint8_t>& randomPixels() {
    static const std::vector<std::uint8_t> pixels = [] {
        std::vector<std::uint8_t> p(kBytes);
        std::mt19937 rng(20240611);
        for (auto& byte : p) byte = static_cast<std::uint8_t>(rng() >> 24);
        return p;
    }();
    return pixels;
}

FrameBuffer frameOf(const std::vector<std::uint8_t>& pixels) { return FrameBuffer{pixels.data(), kWidth, kHeight}; }
const InspectionRegion kWhole{0, 0, kWidth, kHeight};

template <typename Measure>
void run(benchmark::State& state, const std::vector<std::uint8_t>& pixels, Measure measure) {
    const FrameBuffer frame = frameOf(pixels);
    hueKeyTable();  // built before the clock runs
    for (auto _ : state) {
        auto result = measure(frame, kWhole);
        benchmark::DoNotOptimize(result);
    }
    state.SetItemsProcessed(state.iterations() * kWidth * kHeight);
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(kBytes));
}

void previousCamera(benchmark::State& s) { run(s, cameraPixels(), tallyRegionHueBySpans); }
void previousRandom(benchmark::State& s) { run(s, randomPixels(), tallyRegionHueBySpans); }
void productCamera(benchmark::State& s) { run(s, cameraPixels(), measureRegion); }
void productRandom(benchmark::State& s) { run(s, randomPixels(), measureRegion); }
void tallyCamera(benchmark::State& s) { run(s, cameraPixels(), tallyRegionHue); }
void tallyRandom(benchmark::State& s) { run(s, randomPixels(), tallyRegionHue); }

// What a PC without AVX2 gets.
void baselineRandom(benchmark::State& s) {
    forceHueKernel(HueKernel::Baseline);
    run(s, randomPixels(), measureRegion);
    resetHueKernel();
}
void baselineCamera(benchmark::State& s) {
    forceHueKernel(HueKernel::Baseline);
    run(s, cameraPixels(), measureRegion);
    resetHueKernel();
}

#ifdef QUORLIN_BENCH_OPENCV
void opencv(benchmark::State& state, const std::vector<std::uint8_t>& pixels) {
    cv::setNumThreads(0);  // the caller's thread only
    const cv::Mat frame(kHeight, kWidth, CV_8UC3, const_cast<std::uint8_t*>(pixels.data()));
    cv::Mat hsv(kHeight, kWidth, CV_8UC3);
    for (auto _ : state) {
        cv::cvtColor(frame, hsv, cv::COLOR_BGR2HSV_FULL);
        cv::Scalar mean = cv::mean(hsv);
        benchmark::DoNotOptimize(mean);
    }
    state.SetItemsProcessed(state.iterations() * kWidth * kHeight);
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(kBytes));
}
void opencvCamera(benchmark::State& s) { opencv(s, cameraPixels()); }
void opencvRandom(benchmark::State& s) { opencv(s, randomPixels()); }
#endif

// The limit: the frame's bytes read once (summed as 64-bit words), and copied.
std::uint64_t readAll(const std::vector<std::uint8_t>& pixels) {
    std::uint64_t sum = 0;
    for (std::size_t i = 0; i < kBytes; i += 8) {
        std::uint64_t word;
        std::memcpy(&word, pixels.data() + i, sizeof word);
        sum += word;
    }
    return sum;
}

void frameRead(benchmark::State& state) {
    const std::vector<std::uint8_t>& pixels = cameraPixels();
    for (auto _ : state) benchmark::DoNotOptimize(readAll(pixels));
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(kBytes));
}

#ifdef QUORLIN_BENCH_FLUSH
// A frame just delivered may be in memory rather than in the caches: the
// same with the frame's lines flushed before each run (outside the clock).
void flushFrame(const std::vector<std::uint8_t>& pixels) {
    for (std::size_t i = 0; i < kBytes; i += 64) _mm_clflush(pixels.data() + i);
    _mm_mfence();
}

void frameReadCold(benchmark::State& state) {
    const std::vector<std::uint8_t>& pixels = cameraPixels();
    for (auto _ : state) {
        state.PauseTiming();
        flushFrame(pixels);
        state.ResumeTiming();
        benchmark::DoNotOptimize(readAll(pixels));
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(kBytes));
}

void productCameraCold(benchmark::State& state) {
    const std::vector<std::uint8_t>& pixels = cameraPixels();
    const FrameBuffer frame = frameOf(pixels);
    hueKeyTable();
    for (auto _ : state) {
        state.PauseTiming();
        flushFrame(pixels);
        state.ResumeTiming();
        RegionFigures figures = measureRegion(frame, kWhole);
        benchmark::DoNotOptimize(figures);
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(kBytes));
}
#endif

void frameCopy(benchmark::State& state) {
    const std::vector<std::uint8_t>& pixels = cameraPixels();
    std::vector<std::uint8_t> copy(kBytes);
    for (auto _ : state) {
        std::memcpy(copy.data(), pixels.data(), kBytes);
        benchmark::DoNotOptimize(copy.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(kBytes));
}

void keyTableBuild(benchmark::State& state) {
    for (auto _ : state) {
        auto table = buildHueKeyTable();
        benchmark::DoNotOptimize(table.get());
    }
    state.counters["bytes"] = static_cast<double>(sizeof(HueKeyTable));
}

}  // namespace

BENCHMARK(previousCamera)->Name("region_camera/previous")->Unit(benchmark::kMillisecond);
BENCHMARK(productCamera)->Name("region_camera/product")->Unit(benchmark::kMillisecond);
BENCHMARK(tallyCamera)->Name("region_camera/tally_only")->Unit(benchmark::kMillisecond);
BENCHMARK(baselineCamera)->Name("region_camera/product_baseline_kernel")->Unit(benchmark::kMillisecond);
BENCHMARK(previousRandom)->Name("region_random/previous")->Unit(benchmark::kMillisecond);
BENCHMARK(productRandom)->Name("region_random/product")->Unit(benchmark::kMillisecond);
BENCHMARK(tallyRandom)->Name("region_random/tally_only")->Unit(benchmark::kMillisecond);
BENCHMARK(baselineRandom)->Name("region_random/product_baseline_kernel")->Unit(benchmark::kMillisecond);
#ifdef QUORLIN_BENCH_OPENCV
BENCHMARK(opencvCamera)->Name("region_camera/opencv")->Unit(benchmark::kMillisecond);
BENCHMARK(opencvRandom)->Name("region_random/opencv")->Unit(benchmark::kMillisecond);
#endif
BENCHMARK(frameRead)->Name("frame_bytes/read")->Unit(benchmark::kMillisecond);
#ifdef QUORLIN_BENCH_FLUSH
BENCHMARK(frameReadCold)->Name("frame_bytes/read_flushed")->Unit(benchmark::kMillisecond);
BENCHMARK(productCameraCold)->Name("region_camera/product_flushed")->Unit(benchmark::kMillisecond);
#endif
BENCHMARK(frameCopy)->Name("frame_bytes/memcpy")->Unit(benchmark::kMillisecond);
BENCHMARK(keyTableBuild)->Name("hue_key_table/build")->Unit(benchmark::kMillisecond);
