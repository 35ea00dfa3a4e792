// Between hue.cpp (the per-pixel kernels) and hue_pass.cpp (the measuring
// pass over a region), and for the benchmarks. Not for the rest of the program.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

// Hues of n pixels, each given as blue | green << 8 | red << 16, from the
// per-pixel vector kernel at its normal guard margin: what pixelHue gives.
void kernelHues(const std::uint32_t* pixels, int n, std::int32_t* hues);

// The hue of a pixel depends, but for four keys, only on its colour-difference
// key (red - green, blue - green): adding the same grey to all three channels
// leaves the blue difference exactly as it was and moves the red one by
// green * 2^-26 at most. entry[(red - green + 255) * kHueKeyStride + blue -
// green + 255] is the hue of every colour with that key, or kHueKeyMixed |
// i for a key whose colours have two hues: mixed[i] = below | from << 9 |
// threshold << 18, the hue being `below` for green < threshold, else `from`.
// The mixed keys are grey (black is 0, every other grey 90) and three
// blue-violets right on the 0/360 seam.
constexpr int kHueKeyStride = 512;
constexpr int kHueKeyRows = 511;
constexpr std::uint16_t kHueKeyMixed = 0x8000;

struct HueKeyTable {
    // Two spare entries: the vector loads read 32 bits at an entry.
    std::uint16_t entry[kHueKeyRows * kHueKeyStride + 2] = {};
    std::vector<std::uint32_t> mixed;
};

// Builds a table afresh (about 0.5 MB).
std::unique_ptr<HueKeyTable> buildHueKeyTable();
// The program's table, built on first use (thread-safe).
const HueKeyTable& hueKeyTable();
