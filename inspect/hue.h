// Hue measurement and judgement: the arithmetic that decides OK or NG.
// Pure functions over memory the caller owns; no platform code. Every detail
// (32-bit float coefficients, the 3.14 scale, ties-to-even rounding, the float
// running sum and its visiting order) changes which parts pass, so the fast
// paths here must give results identical bit for bit to the plain definition.
#pragma once

#include <cstdint>

// One captured frame as the driver delivers it: 24-bit pixels, bytes blue,
// green, red; rows bottom-up with no gap (exactly width * 3 bytes each).
struct FrameBuffer {
    const std::uint8_t* pixels;
    std::int32_t width;
    std::int32_t height;
};

// Frame pixels, top-down: columns left .. left+width-1, rows top .. top+height-1.
struct InspectionRegion {
    std::int32_t left;
    std::int32_t top;
    std::int32_t width;
    std::int32_t height;
};

struct HueTally {
    float sum;
    std::int32_t count;
};

struct JudgementBand {
    std::int32_t low;
    std::int32_t high;
};

enum class Verdict { Ok, Ng };

// Hue of one pixel, 0 to 360.
std::int32_t pixelHue(int red, int green, int blue);

// The plain definition: one double atan2 per pixel. Kept as the reference
// that the fast path is tested and benchmarked against.
std::int32_t pixelHuePlain(int red, int green, int blue);
HueTally tallyRegionHuePlain(const FrameBuffer& frame, const InspectionRegion& region);

// The caller guarantees the region lies inside the frame; a region with no
// pixels gives a count of 0. (A region that is not inside is measured as
// empty too, never read.) measureRegion's pass without the figures.
HueTally tallyRegionHue(const FrameBuffer& frame, const InspectionRegion& region);

// Everything one pass over a region yields: the hue tally, bit for bit what
// tallyRegionHue gives, and the figures that say how far that hue can be
// trusted (the drift watch's).
struct RegionFigures {
    HueTally tally{0.0f, 0};
    double hueSpread = 0;     // circular standard deviation of the pixel hues, hue units
    double brightness = 0;    // mean luma 0.3 R + 0.59 G + 0.11 B, 0 to 255
    double chroma = 0;        // mean of max(R, G, B) - min(R, G, B), 0 to 255
    double clippedShare = 0;  // share of the channel values that are 0 or 255, 0 to 1
};

// Same region rule as tallyRegionHue: outside the frame measures as empty.
RegionFigures measureRegion(const FrameBuffer& frame, const InspectionRegion& region);
// The plain definition of the figures, the reference for the tests and benchmarks.
RegionFigures measureRegionPlain(const FrameBuffer& frame, const InspectionRegion& region);

// Inspection mean: the float nearest to sum / count; not a number for an empty region.
float regionMeanHue(const FrameBuffer& frame, const InspectionRegion& region);
float meanOfTally(const HueTally& tally);

// Stored mean (model hue): sum / count taken straight to the nearest integer,
// ties to even. An empty region stores 0.
std::int32_t regionMeanHueRounded(const FrameBuffer& frame, const InspectionRegion& region);
std::int32_t roundedMeanOfTally(const HueTally& tally);

// modelHue - tolerance to modelHue + tolerance; saturates at the 32-bit
// limits rather than wrapping.
JudgementBand makeJudgementBand(std::int32_t modelHue, std::int32_t tolerance);
Verdict judgeHue(float mean, const JudgementBand& band);

// mean / modelHue * 100 to the nearest integer. Returns false (and leaves
// percent alone) when the quotient is not finite: model hue 0, or a mean that
// is not a number; likewise when it does not fit in 32 bits, which no
// measured mean can cause.
bool hueRatioPercent(float mean, std::int32_t modelHue, std::int32_t& percent);

// True when the region lies wholly inside the frame and has at least one pixel.
bool regionInsideFrame(const InspectionRegion& region, std::int32_t frameWidth, std::int32_t frameHeight);

// Every colour's hue, index red + 256 * green + 65536 * blue: 16,777,216
// entries. Lets a Windows build be compared with a Linux one colour by colour.
void writeHueTable(std::uint16_t* table);

// Hooks for the tests and benchmarks: the fast path has one vector kernel per
// instruction set and picks the widest the CPU has; forcing one lets a single
// machine cover them all.
enum class HueKernel { Baseline, Avx2, Avx512 };
bool hueKernelAvailable(HueKernel kernel);
HueKernel activeHueKernel();
// Returns false (and changes nothing) when the CPU lacks the kernel. The
// region pass has a Baseline (SSE2) and an AVX2 kernel; Avx512 runs the AVX2 one.
bool forceHueKernel(HueKernel kernel);
void resetHueKernel();
// Pixels the fast path handed to pixelHuePlain because its value lay too close
// to a rounding boundary; counted since the start of the process.
std::uint64_t hueExactFallbackCount();
// Widens the boundary margin so the fallback can be exercised; 0 restores the
// normal margin.
void setHueGuardMarginForTesting(double margin);
// The hue of each pixel of the region as measureRegion's pass takes it, in its
// visiting order (rows top to bottom, each left to right): width * height
// entries. Nothing is written for a region outside the frame.
void regionPassHues(const FrameBuffer& frame, const InspectionRegion& region, std::uint16_t* out);
// The tally as it was made before the region pass: the per-pixel kernel, and
// past 2^24 one float addition after another. A second reference for the
// tests and the benchmarks' baseline.
HueTally tallyRegionHueBySpans(const FrameBuffer& frame, const InspectionRegion& region);
