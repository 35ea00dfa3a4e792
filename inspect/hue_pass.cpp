// The measuring pass: one read of a region gives its hue tally, bit for bit
// the plain definition's, and the figures beside it.
//
// Hue: a load from the colour-difference key table (hue_internal.h), built
// once from the per-pixel kernel; a gather in the AVX2 code. The tests check
// it against the plain definition for every one of the 16,777,216 colours.
//
// Sum: while the float running sum stays at or below 2^24 every addition is
// exact, and whole spans are added as integers. Past it, with the sum in
// [2^k, 2^(k+1)) and the float step u = 2^m (m = k - 23), the sum is j * u
// and adding a hue h = q * u + r gives j + q, or j + q + 1 when r > u / 2,
// or for r = u / 2 (a tie) whichever of the two is even. Only the parity of
// j carries from one pixel to the next, and a tie always leaves j even. Over
// a word of up to 64 hues: let the base increment be q, plus 1 above the
// half, and X the running parity of j plus the base increments; then a tie
// rounds up exactly when X at it differs from X at the tie before it (or
// from 0 at the first tie of the word). That is a few bit operations per
// word. A word that would reach the next binade is added one float at a time
// instead, as is the word that passes 2^24.
//
// Figures: luma and clipped counts straight from the bytes, chroma from the
// channels the hue needed anyway, and a hue histogram from which the spread
// comes at the end, with sine, cosine and log of our own (IEEE arithmetic
// only), so that every build gives the same bits.
#include "inspect/hue.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <limits>
#include <vector>

#include "inspect/hue_internal.h"

#if defined(__x86_64__) || defined(__i386__)
#define QUORLIN_PASS_X86 1
#include <immintrin.h>
#endif

namespace {

constexpr std::int64_t kExactLimit = 16777216;  // 2^24
constexpr int kKeyOffset = 255 * kHueKeyStride + 255;
constexpr int kSpan = 1024;  // pixels per kernel call (a camera row is at most 640); hue buffer 2 KB
constexpr int kWord = 64;    // hues per step of the rounding past 2^24
constexpr int kHueBins = 361;
constexpr int kLumaRed = 30, kLumaGreen = 59, kLumaBlue = 11;  // luma * 100, whole numbers

// A hue h is the angle h * 3.14 / 180 of the colour-difference plane (as in
// measureRegionPlain).
constexpr double kRadiansPerHue = static_cast<double>(3.14f) / static_cast<double>(180.0f);

std::uint32_t packColour(int red, int green, int blue) {
    return static_cast<std::uint32_t>(blue) | static_cast<std::uint32_t>(green) << 8 |
           static_cast<std::uint32_t>(red) << 16;
}

int keyOf(int red, int green, int blue) { return (red - green) * kHueKeyStride + (blue - green) + kKeyOffset; }

int hueOfEntry(const HueKeyTable& table, unsigned entry, int green) {
    if (!(entry & kHueKeyMixed)) return static_cast<int>(entry);
    const std::uint32_t mixed = table.mixed[entry & ~static_cast<unsigned>(kHueKeyMixed)];
    return green < static_cast<int>(mixed >> 18) ? static_cast<int>(mixed & 0x1FF)
                                                 : static_cast<int>((mixed >> 9) & 0x1FF);
}

// --- Kernels: one span of a row ------------------------------------------------
//
// Each writes the n hues of the pixels at p into hue and returns their sum;
// with Figures it adds luma, chroma and clipped counts to sums. readable is
// how many bytes may be read from p (the vector loads read a little past the
// last pixel, never past the frame).

struct SpanSums {
    std::uint64_t luma = 0;
    std::uint64_t chroma = 0;
    std::uint64_t clipped = 0;
};

typedef std::uint32_t (*SpanFn)(const HueKeyTable&, const std::uint8_t* p, int n, std::ptrdiff_t readable,
                                std::uint16_t* hue, SpanSums& sums);

// The luma weight of byte i of a run of pixels (blue, green, red, blue...):
// weight[i], long enough for 32-byte loads at 0, 32 and 64 (AVX2); wide[i]
// the same in 16 bits, for 8 at a time from 0 to 40 (SSE2).
struct LumaBytes {
    std::int8_t weight[96 + 32];
    std::int16_t wide[48 + 16];
    constexpr LumaBytes() : weight(), wide() {
        for (int i = 0; i < 96 + 32; ++i)
            weight[i] = static_cast<std::int8_t>(i % 3 == 0 ? kLumaBlue : i % 3 == 1 ? kLumaGreen : kLumaRed);
        for (int i = 0; i < 48 + 16; ++i) wide[i] = weight[i];
    }
};
constexpr LumaBytes kLumaBytes;

void bytesScalar(const std::uint8_t* p, int from, int count, SpanSums& sums) {
    std::uint64_t luma = 0, clipped = 0;
    for (int i = from; i < count; ++i) {
        luma += static_cast<std::uint64_t>(kLumaBytes.weight[i % 3] * p[i]);
        clipped += p[i] == 0 || p[i] == 255;
    }
    sums.luma += luma;
    sums.clipped += clipped;
}

template <bool Figures>
std::uint32_t pixelsScalar(const HueKeyTable& table, const std::uint8_t* p, int from, int n, std::uint16_t* hue,
                           SpanSums& sums) {
    std::uint32_t total = 0;
    std::uint64_t chroma = 0;
    for (int i = from; i < n; ++i) {
        const std::uint8_t* q = p + 3 * i;
        const int blue = q[0], green = q[1], red = q[2];
        const int h = hueOfEntry(table, table.entry[keyOf(red, green, blue)], green);
        hue[i] = static_cast<std::uint16_t>(h);
        total += static_cast<std::uint32_t>(h);
        if (Figures) chroma += static_cast<std::uint64_t>(std::max({red, green, blue}) - std::min({red, green, blue}));
    }
    sums.chroma += chroma;
    return total;
}

#ifndef QUORLIN_PASS_X86
template <bool Figures>
std::uint32_t spanScalar(const HueKeyTable& table, const std::uint8_t* p, int n, std::ptrdiff_t, std::uint16_t* hue,
                         SpanSums& sums) {
    if (Figures) bytesScalar(p, 0, 3 * n, sums);
    return pixelsScalar<Figures>(table, p, 0, n, hue, sums);
}
#else

std::uint32_t load32(const std::uint8_t* p) {
    std::uint32_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

std::uint64_t sumLanes(__m128i v) {  // four 32-bit lanes
    alignas(16) std::uint32_t lanes[4];
    _mm_storeu_si128(reinterpret_cast<__m128i*>(lanes), v);
    return static_cast<std::uint64_t>(lanes[0]) + lanes[1] + lanes[2] + lanes[3];
}

std::uint64_t sumLanes64(__m128i v) {
    alignas(16) std::uint64_t lanes[2];
    _mm_storeu_si128(reinterpret_cast<__m128i*>(lanes), v);
    return lanes[0] + lanes[1];
}

// Luma and clipped counts over 48-byte steps (16 bytes start at phases 0, 1, 2).
void bytesSse2(const std::uint8_t* p, int count, SpanSums& sums) {
    const __m128i zero = _mm_setzero_si128();
    const __m128i full = _mm_set1_epi8(-1);
    __m128i weight[6];
    for (int k = 0; k < 6; ++k) weight[k] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(kLumaBytes.wide + 8 * k));
    __m128i luma = zero, clipped = zero;
    int i = 0;
    for (; i + 48 <= count; i += 48) {
        __m128i clip = zero;
        for (int k = 0; k < 3; ++k) {
            const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i + 16 * k));
            luma = _mm_add_epi32(luma, _mm_madd_epi16(_mm_unpacklo_epi8(x, zero), weight[2 * k]));
            luma = _mm_add_epi32(luma, _mm_madd_epi16(_mm_unpackhi_epi8(x, zero), weight[2 * k + 1]));
            clip = _mm_sub_epi8(clip, _mm_or_si128(_mm_cmpeq_epi8(x, zero), _mm_cmpeq_epi8(x, full)));
        }
        clipped = _mm_add_epi64(clipped, _mm_sad_epu8(clip, zero));
    }
    sums.luma += sumLanes(luma);
    sums.clipped += sumLanes64(clipped);
    bytesScalar(p, i, count, sums);
}

// Four pixels a step: keys in vector registers, the table read one entry at a
// time (SSE2 has no gather). A step reads 13 bytes.
template <bool Figures>
std::uint32_t spanSse2(const HueKeyTable& table, const std::uint8_t* p, int n, std::ptrdiff_t readable,
                       std::uint16_t* hue, SpanSums& sums) {
    if (Figures) bytesSse2(p, 3 * n, sums);
    const __m128i byteMask = _mm_set1_epi32(0xFF);
    const __m128i keyOffset = _mm_set1_epi32(kKeyOffset);
    __m128i chroma = _mm_setzero_si128();
    std::uint32_t total = 0;
    int i = 0;
    for (; i + 4 <= n && 3 * i + 13 <= readable; i += 4) {
        const std::uint8_t* q = p + 3 * i;
        const __m128i w = _mm_setr_epi32(static_cast<int>(load32(q)), static_cast<int>(load32(q + 3)),
                                         static_cast<int>(load32(q + 6)), static_cast<int>(load32(q + 9)));
        const __m128i blue = _mm_and_si128(w, byteMask);
        const __m128i green = _mm_and_si128(_mm_srli_epi32(w, 8), byteMask);
        const __m128i red = _mm_and_si128(_mm_srli_epi32(w, 16), byteMask);
        const __m128i key = _mm_add_epi32(_mm_slli_epi32(_mm_sub_epi32(red, green), 9),
                                          _mm_add_epi32(_mm_sub_epi32(blue, green), keyOffset));
        alignas(16) std::int32_t keys[4];
        _mm_storeu_si128(reinterpret_cast<__m128i*>(keys), key);
        for (int k = 0; k < 4; ++k) {
            unsigned e = table.entry[keys[k]];
            if (e & kHueKeyMixed) e = static_cast<unsigned>(hueOfEntry(table, e, q[3 * k + 1]));
            hue[i + k] = static_cast<std::uint16_t>(e);
            total += e;
        }
        if (Figures) {
            // Channels are below 256, so 16-bit max and min work on the 32-bit lanes.
            const __m128i high = _mm_max_epi16(_mm_max_epi16(red, green), blue);
            const __m128i low = _mm_min_epi16(_mm_min_epi16(red, green), blue);
            chroma = _mm_add_epi32(chroma, _mm_sub_epi32(high, low));
        }
    }
    if (Figures) sums.chroma += sumLanes(chroma);
    return total + pixelsScalar<Figures>(table, p, i, n, hue, sums);
}

#define QUORLIN_AVX2 __attribute__((target("avx2")))

QUORLIN_AVX2 std::uint64_t sumLanesAvx2(__m256i v) {
    return sumLanes(_mm_add_epi32(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1)));
}

QUORLIN_AVX2 void bytesAvx2(const std::uint8_t* p, int count, SpanSums& sums) {
    const __m256i zero = _mm256_setzero_si256();
    const __m256i full = _mm256_set1_epi8(-1);
    const __m256i ones = _mm256_set1_epi16(1);
    __m256i weight[3];
    for (int k = 0; k < 3; ++k)
        weight[k] = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(kLumaBytes.weight + 32 * k));
    __m256i luma = zero, clipped = zero;
    int i = 0;
    for (; i + 96 <= count; i += 96) {
        __m256i clip = zero;
        for (int k = 0; k < 3; ++k) {
            const __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + i + 32 * k));
            luma = _mm256_add_epi32(luma, _mm256_madd_epi16(_mm256_maddubs_epi16(x, weight[k]), ones));
            clip = _mm256_sub_epi8(clip, _mm256_or_si256(_mm256_cmpeq_epi8(x, zero), _mm256_cmpeq_epi8(x, full)));
        }
        clipped = _mm256_add_epi64(clipped, _mm256_sad_epu8(clip, zero));
    }
    sums.luma += sumLanesAvx2(luma);
    sums.clipped += sumLanes64(_mm_add_epi64(_mm256_castsi256_si128(clipped), _mm256_extracti128_si256(clipped, 1)));
    bytesScalar(p, i, count, sums);
}

struct Avx2Constants {
    __m256i pickBlue, pickGreen, pickRed, keyOffset, low16, mixedBit, zero;
};

// Eight pixels (24 bytes; reads 28): their hues in 32-bit lanes.
template <bool Figures>
QUORLIN_AVX2 inline __attribute__((always_inline)) __m256i eightHuesAvx2(const HueKeyTable& table,
                                                                          const std::uint8_t* q,
                                                                          const Avx2Constants& c, __m256i& chroma) {
    const __m256i bytes = _mm256_inserti128_si256(
        _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(q))),
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(q + 12)), 1);
    const __m256i blue = _mm256_shuffle_epi8(bytes, c.pickBlue);
    const __m256i green = _mm256_shuffle_epi8(bytes, c.pickGreen);
    const __m256i red = _mm256_shuffle_epi8(bytes, c.pickRed);
    const __m256i key = _mm256_add_epi32(_mm256_slli_epi32(_mm256_sub_epi32(red, green), 9),
                                         _mm256_add_epi32(_mm256_sub_epi32(blue, green), c.keyOffset));
    __m256i hue = _mm256_and_si256(_mm256_i32gather_epi32(reinterpret_cast<const int*>(table.entry), key, 2), c.low16);
    const __m256i mixed = _mm256_and_si256(hue, c.mixedBit);
    if (!_mm256_testz_si256(mixed, mixed)) {
        const __m256i lanes = _mm256_cmpeq_epi32(mixed, c.mixedBit);
        const __m256i index = _mm256_andnot_si256(c.mixedBit, hue);
        const __m256i two = _mm256_mask_i32gather_epi32(c.zero, reinterpret_cast<const int*>(table.mixed.data()),
                                                        index, lanes, 4);
        const __m256i nine = _mm256_set1_epi32(0x1FF);
        const __m256i below = _mm256_and_si256(two, nine);
        const __m256i from = _mm256_and_si256(_mm256_srli_epi32(two, 9), nine);
        const __m256i isBelow = _mm256_cmpgt_epi32(_mm256_srli_epi32(two, 18), green);
        hue = _mm256_blendv_epi8(hue, _mm256_blendv_epi8(from, below, isBelow), lanes);
    }
    if (Figures) {
        const __m256i high = _mm256_max_epi32(_mm256_max_epi32(red, green), blue);
        const __m256i low = _mm256_min_epi32(_mm256_min_epi32(red, green), blue);
        chroma = _mm256_add_epi32(chroma, _mm256_sub_epi32(high, low));
    }
    return hue;
}

// Sixteen pixels a step (48 bytes; reads 52).
template <bool Figures>
QUORLIN_AVX2 std::uint32_t spanAvx2(const HueKeyTable& table, const std::uint8_t* p, int n, std::ptrdiff_t readable,
                                    std::uint16_t* hue, SpanSums& sums) {
    if (Figures) bytesAvx2(p, 3 * n, sums);
    Avx2Constants c;
    c.pickBlue = _mm256_setr_epi8(0, -1, -1, -1, 3, -1, -1, -1, 6, -1, -1, -1, 9, -1, -1, -1,  //
                                  0, -1, -1, -1, 3, -1, -1, -1, 6, -1, -1, -1, 9, -1, -1, -1);
    c.pickGreen = _mm256_setr_epi8(1, -1, -1, -1, 4, -1, -1, -1, 7, -1, -1, -1, 10, -1, -1, -1,  //
                                   1, -1, -1, -1, 4, -1, -1, -1, 7, -1, -1, -1, 10, -1, -1, -1);
    c.pickRed = _mm256_setr_epi8(2, -1, -1, -1, 5, -1, -1, -1, 8, -1, -1, -1, 11, -1, -1, -1,  //
                                 2, -1, -1, -1, 5, -1, -1, -1, 8, -1, -1, -1, 11, -1, -1, -1);
    c.keyOffset = _mm256_set1_epi32(kKeyOffset);
    c.low16 = _mm256_set1_epi32(0xFFFF);
    c.mixedBit = _mm256_set1_epi32(kHueKeyMixed);
    c.zero = _mm256_setzero_si256();
    __m256i chroma = c.zero, total = c.zero;
    int i = 0;
    for (; i + 16 <= n && 3 * i + 52 <= readable; i += 16) {
        const __m256i first = eightHuesAvx2<Figures>(table, p + 3 * i, c, chroma);
        const __m256i second = eightHuesAvx2<Figures>(table, p + 3 * i + 24, c, chroma);
        total = _mm256_add_epi32(total, _mm256_add_epi32(first, second));
        // packus interleaves the halves: 0-3 of first, 0-3 of second, 4-7, 4-7.
        const __m256i packed = _mm256_permute4x64_epi64(_mm256_packus_epi32(first, second), 0xD8);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(hue + i), packed);
    }
    if (Figures) sums.chroma += sumLanesAvx2(chroma);
    return static_cast<std::uint32_t>(sumLanesAvx2(total)) + pixelsScalar<Figures>(table, p, i, n, hue, sums);
}

#endif  // QUORLIN_PASS_X86

// --- The float running sum ---------------------------------------------------------

// The sum as one float addition after another makes it, kept as the exact
// value it holds (a whole number: past 2^24 a multiple of the float step).
struct RunningSum {
    std::int64_t value = 0;
    int step = 0;  // log2 of the float step from value up; 0 while additions are exact
};

int floorLog2(std::int64_t v) { return 63 - __builtin_clzll(static_cast<unsigned long long>(v)); }

void addOneByOne(RunningSum& s, const std::uint16_t* hue, int n) {
    float sum = static_cast<float>(s.value);
    for (int i = 0; i < n; ++i) sum = sum + static_cast<float>(hue[i]);
    s.value = static_cast<std::int64_t>(sum);
    s.step = s.value >= kExactLimit ? floorLog2(s.value) - 23 : 0;
}

// The float steps a word of n hues advances the sum by, from a sum of an odd
// (or even) number of steps 2^step, as long as it stays in its binade. Per
// hue: its base increment is hue / 2^step, plus 1 above the half; it is a
// tie at exactly the half. A tie rounds up exactly when the running parity
// (of the start and the base increments up to it) differs from the parity
// at the tie before it, or from 0 at the word's first tie.
typedef std::int64_t (*WordStepsFn)(const std::uint16_t* hue, int n, int step, bool odd);

// Bit i: parity of bits 0..i.
inline std::uint64_t runningParity(std::uint64_t x) {
    x ^= x << 1;
    x ^= x << 2;
    x ^= x << 4;
    x ^= x << 8;
    x ^= x << 16;
    x ^= x << 32;
    return x;
}

// The ties (bit mask) that round up, from the ties and the odd base increments.
inline __attribute__((always_inline)) std::uint64_t tiesRoundingUp(std::uint64_t ties, std::uint64_t oddBase,
                                                                     bool odd) {
    std::uint64_t parity = runningParity(oddBase);
    if (odd) parity = ~parity;
    // Bit i set: the last tie before i had parity 1. A carry started just
    // above each such tie runs through the non-ties up to the next tie.
    const std::uint64_t notTie = ~ties;
    const std::uint64_t lastTieOdd = (((ties & parity) << 1) + notTie) ^ notTie;
    return ties & (parity ^ lastTieOdd);
}

// Without the popcnt instruction, which an SSE2 machine may lack.
inline int bitCount(std::uint64_t x) {
    x = x - ((x >> 1) & 0x5555555555555555ull);
    x = (x & 0x3333333333333333ull) + ((x >> 2) & 0x3333333333333333ull);
    x = (x + (x >> 4)) & 0x0F0F0F0F0F0F0F0Full;
    return static_cast<int>((x * 0x0101010101010101ull) >> 56);
}

// A word short of 64 hues is padded with zeros: they add nothing and are no ties.
inline const std::uint16_t* wholeWord(const std::uint16_t* hue, int n, std::uint16_t* padded) {
    if (n == kWord) return hue;
    std::memcpy(padded, hue, static_cast<std::size_t>(n) * sizeof *hue);
    std::memset(padded + n, 0, static_cast<std::size_t>(kWord - n) * sizeof *hue);
    return padded;
}

#ifndef QUORLIN_PASS_X86
std::int64_t wordStepsScalar(const std::uint16_t* hue, int n, int step, bool odd) {
    const int half = 1 << (step - 1);
    std::int64_t base = 0;
    std::uint64_t ties = 0, oddBase = 0;
    for (int i = 0; i < n; ++i) {
        const int b = (hue[i] + half - 1) >> step;
        base += b;
        oddBase |= static_cast<std::uint64_t>(b & 1) << i;
        ties |= static_cast<std::uint64_t>((hue[i] & (2 * half - 1)) == half) << i;
    }
    return base + bitCount(tiesRoundingUp(ties, oddBase, odd));
}
#else

std::int64_t wordStepsSse2(const std::uint16_t* hue, int n, int step, bool odd) {
    alignas(16) std::uint16_t padded[kWord];
    hue = wholeWord(hue, n, padded);
    const int half = 1 << (step - 1);
    const __m128i shift = _mm_cvtsi32_si128(step);
    const __m128i belowHalf = _mm_set1_epi16(static_cast<short>(half - 1));
    const __m128i stepMask = _mm_set1_epi16(static_cast<short>(2 * half - 1));
    const __m128i halfStep = _mm_set1_epi16(static_cast<short>(half));
    __m128i base = _mm_setzero_si128();
    std::uint64_t ties = 0, oddBase = 0;
    for (int j = 0; j < kWord; j += 16) {
        const __m128i x0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(hue + j));
        const __m128i x1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(hue + j + 8));
        const __m128i b0 = _mm_srl_epi16(_mm_add_epi16(x0, belowHalf), shift);
        const __m128i b1 = _mm_srl_epi16(_mm_add_epi16(x1, belowHalf), shift);
        base = _mm_add_epi16(base, _mm_add_epi16(b0, b1));
        const int oddBits = _mm_movemask_epi8(_mm_packs_epi16(_mm_slli_epi16(b0, 15), _mm_slli_epi16(b1, 15)));
        const int tieBits = _mm_movemask_epi8(_mm_packs_epi16(_mm_cmpeq_epi16(_mm_and_si128(x0, stepMask), halfStep),
                                                              _mm_cmpeq_epi16(_mm_and_si128(x1, stepMask), halfStep)));
        oddBase |= static_cast<std::uint64_t>(static_cast<unsigned>(oddBits)) << j;
        ties |= static_cast<std::uint64_t>(static_cast<unsigned>(tieBits)) << j;
    }
    const std::int64_t sum = static_cast<std::int64_t>(sumLanes(_mm_madd_epi16(base, _mm_set1_epi16(1))));
    return sum + bitCount(tiesRoundingUp(ties, oddBase, odd));
}

// 32 hues' sign bits of a and b (16 each), in order.
QUORLIN_AVX2 inline std::uint32_t signBits16(__m256i a, __m256i b) {
    // packs interleaves the 128-bit halves; the permute puts them back in order.
    return static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_permute4x64_epi64(_mm256_packs_epi16(a, b), 0xD8)));
}

__attribute__((target("avx2,popcnt"))) std::int64_t wordStepsAvx2(const std::uint16_t* hue, int n, int step,
                                                                   bool odd) {
    alignas(32) std::uint16_t padded[kWord];
    hue = wholeWord(hue, n, padded);
    const int half = 1 << (step - 1);
    const __m128i shift = _mm_cvtsi32_si128(step);
    const __m256i belowHalf = _mm256_set1_epi16(static_cast<short>(half - 1));
    const __m256i stepMask = _mm256_set1_epi16(static_cast<short>(2 * half - 1));
    const __m256i halfStep = _mm256_set1_epi16(static_cast<short>(half));
    __m256i x[4], b[4], t[4];
    for (int k = 0; k < 4; ++k) {
        x[k] = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(hue + 16 * k));
        b[k] = _mm256_srl_epi16(_mm256_add_epi16(x[k], belowHalf), shift);
        t[k] = _mm256_cmpeq_epi16(_mm256_and_si256(x[k], stepMask), halfStep);
    }
    const __m256i base = _mm256_add_epi16(_mm256_add_epi16(b[0], b[1]), _mm256_add_epi16(b[2], b[3]));
    const std::uint64_t oddBase =
        signBits16(_mm256_slli_epi16(b[0], 15), _mm256_slli_epi16(b[1], 15)) |
        static_cast<std::uint64_t>(signBits16(_mm256_slli_epi16(b[2], 15), _mm256_slli_epi16(b[3], 15))) << 32;
    const std::uint64_t ties = signBits16(t[0], t[1]) | static_cast<std::uint64_t>(signBits16(t[2], t[3])) << 32;
    const std::int64_t sum = static_cast<std::int64_t>(sumLanesAvx2(_mm256_madd_epi16(base, _mm256_set1_epi16(1))));
    return sum + __builtin_popcountll(tiesRoundingUp(ties, oddBase, odd));
}

#endif  // QUORLIN_PASS_X86

void addWord(RunningSum& s, const std::uint16_t* hue, int n, WordStepsFn wordSteps) {
    if (s.step == 0) {
        std::int64_t total = 0;
        for (int i = 0; i < n; ++i) total += hue[i];
        if (s.value + total <= kExactLimit) {
            s.value += total;
        } else {
            addOneByOne(s, hue, n);
        }
        return;
    }
    // From a step of 1024 on, every hue is below half a step: nothing changes the sum.
    if (s.step >= 10) return;
    const std::int64_t next = s.value + (wordSteps(hue, n, s.step, (s.value >> s.step) & 1) << s.step);
    if (next >= std::int64_t{1} << (24 + s.step)) {
        addOneByOne(s, hue, n);  // it reaches the next binade
        return;
    }
    s.value = next;
}

void addHues(RunningSum& s, const std::uint16_t* hue, int n, std::uint32_t total, WordStepsFn wordSteps) {
    if (s.step == 0 && s.value + total <= kExactLimit) {
        s.value += total;
        return;
    }
    for (int i = 0; i < n; i += kWord) addWord(s, hue + i, std::min(kWord, n - i), wordSteps);
}

// --- Kernel choice ------------------------------------------------------------------

struct PassKernel {
    SpanFn span;
    WordStepsFn wordSteps;
};

template <bool Figures>
PassKernel passKernel() {
#ifdef QUORLIN_PASS_X86
    // The pass is bound by the table loads: AVX-512 machines run the AVX2 kernel.
    if (activeHueKernel() != HueKernel::Baseline) return PassKernel{spanAvx2<Figures>, wordStepsAvx2};
    return PassKernel{spanSse2<Figures>, wordStepsSse2};
#else
    return PassKernel{spanScalar<Figures>, wordStepsScalar};
#endif
}

// --- The hue histogram and the spread -------------------------------------------

// Four interleaved copies, so a run of one hue does not wait on its own count.
// Cleared by the caller, only when the figures are wanted.
struct HueCounts {
    std::uint32_t lane[4][kHueBins + 7];

    void add(const std::uint16_t* hue, int n) {
        int i = 0;
        for (; i + 4 <= n; i += 4) {
            ++lane[0][hue[i]];
            ++lane[1][hue[i + 1]];
            ++lane[2][hue[i + 2]];
            ++lane[3][hue[i + 3]];
        }
        for (; i < n; ++i) ++lane[0][hue[i]];
    }
};

// sin and cos by their series after taking out quarter turns (0 <= a < 8).
void sineCosine(double a, double& sine, double& cosine) {
    constexpr double kTwoOverPi = 0.63661977236758134308;
    constexpr double kQuarterHigh = 1.57079632673412561417e+00;  // pi / 2, first 33 bits
    constexpr double kQuarterLow = 6.07710050650619224932e-11;   // pi / 2 - kQuarterHigh
    const int quarter = static_cast<int>(a * kTwoOverPi + 0.5);
    const double r = (a - quarter * kQuarterHigh) - quarter * kQuarterLow;  // |r| <= pi / 4
    const double r2 = r * r;
    const double s =
        r + r * r2 *
                (-1.0 / 6 + r2 * (1.0 / 120 + r2 * (-1.0 / 5040 + r2 * (1.0 / 362880 + r2 * (-1.0 / 39916800 +
                r2 * (1.0 / 6227020800.0 + r2 * (-1.0 / 1307674368000.0 + r2 * (1.0 / 355687428096000.0))))))));
    const double c =
        1.0 + r2 * (-1.0 / 2 + r2 * (1.0 / 24 + r2 * (-1.0 / 720 + r2 * (1.0 / 40320 + r2 * (-1.0 / 3628800 +
              r2 * (1.0 / 479001600 + r2 * (-1.0 / 87178291200.0 + r2 * (1.0 / 20922789888000.0 +
              r2 * (-1.0 / 6402373705728000.0)))))))));
    switch (quarter & 3) {
        case 0: sine = s, cosine = c; break;
        case 1: sine = c, cosine = -s; break;
        case 2: sine = -s, cosine = -c; break;
        default: sine = -c, cosine = s; break;
    }
}

// Natural logarithm from the exponent and a series for the mantissa.
double naturalLog(double x) {
    if (x == 0.0) return -std::numeric_limits<double>::infinity();
    if (!(x > 0.0)) return std::numeric_limits<double>::quiet_NaN();
    if (x > std::numeric_limits<double>::max()) return x;
    constexpr double kLn2High = 6.93147180369123816490e-01;  // trailing 32 bits zero: exact times any exponent
    constexpr double kLn2Low = 1.90821492927058770002e-10;
    constexpr double kSqrt2 = 1.41421356237309504880;
    int exponent = 0;
    if (x < std::numeric_limits<double>::min()) {
        x *= 0x1p54;
        exponent = -54;
    }
    std::uint64_t bits;
    std::memcpy(&bits, &x, sizeof bits);
    exponent += static_cast<int>((bits >> 52) & 0x7FF) - 1023;
    bits = (bits & 0x000FFFFFFFFFFFFFull) | 0x3FF0000000000000ull;
    double m;
    std::memcpy(&m, &bits, sizeof m);  // [1, 2)
    if (m > kSqrt2) {
        m *= 0.5;
        ++exponent;
    }
    // log m = 2 atanh z, |z| <= 0.172.
    const double z = (m - 1.0) / (m + 1.0);
    const double z2 = z * z;
    double series = 1.0 / 25;
    for (int k = 11; k >= 0; --k) series = 1.0 / (2 * k + 1) + z2 * series;
    return exponent * kLn2High + (exponent * kLn2Low + 2.0 * z * series);
}

struct HueCircle {
    double sine[kHueBins];
    double cosine[kHueBins];
    HueCircle() {
        for (int h = 0; h < kHueBins; ++h) sineCosine(h * kRadiansPerHue, sine[h], cosine[h]);
    }
};

double hueSpread(const HueCounts& counts, std::int32_t count) {
    static const HueCircle circle;
    double sine = 0, cosine = 0;
    for (int h = 0; h < kHueBins; ++h) {
        const double c = static_cast<double>(static_cast<std::uint64_t>(counts.lane[0][h]) + counts.lane[1][h] +
                                             counts.lane[2][h] + counts.lane[3][h]);
        sine += c * circle.sine[h];
        cosine += c * circle.cosine[h];
    }
    const double resultant = std::sqrt(sine * sine + cosine * cosine) / static_cast<double>(count);
    return resultant >= 1.0 ? 0.0 : std::sqrt(-2.0 * naturalLog(resultant)) / kRadiansPerHue;
}

// --- The pass ------------------------------------------------------------------------

const std::uint8_t* pixelAddress(const FrameBuffer& frame, std::int32_t x, std::int32_t y) {
    const std::ptrdiff_t index =
        (static_cast<std::ptrdiff_t>(frame.height) - 1 - y) * frame.width + static_cast<std::ptrdiff_t>(x);
    return frame.pixels + index * 3;
}

// Visits the region's spans in the defined order; each one's hues go to
// take(hues, n, total).
template <typename Take>
void visitRegion(const FrameBuffer& frame, const InspectionRegion& region, SpanFn span, SpanSums& sums, Take&& take) {
    const HueKeyTable& table = hueKeyTable();
    const std::uint8_t* const end =
        frame.pixels + static_cast<std::ptrdiff_t>(frame.width) * static_cast<std::ptrdiff_t>(frame.height) * 3;
    alignas(32) std::uint16_t hues[kSpan];
    const std::ptrdiff_t rowBytes = static_cast<std::ptrdiff_t>(region.width) * 3;
    for (std::int32_t y = region.top; y < region.top + region.height; ++y) {
        const std::uint8_t* row = pixelAddress(frame, region.left, y);
        // The next row lies below this one in memory, where the prefetchers
        // do not look: ask for it now.
        if (y + 1 < region.top + region.height) {
            const std::uint8_t* next = row - static_cast<std::ptrdiff_t>(frame.width) * 3;
            for (std::ptrdiff_t b = 0; b < rowBytes; b += 64) __builtin_prefetch(next + b);
        }
        for (std::int32_t done = 0; done < region.width; done += kSpan) {
            const int n = static_cast<int>(std::min<std::int32_t>(region.width - done, kSpan));
            const std::uint8_t* p = row + static_cast<std::ptrdiff_t>(done) * 3;
            const std::uint32_t total = span(table, p, n, end - p, hues, sums);
            take(hues, n, total);
        }
    }
}

template <bool Figures>
RegionFigures measure(const FrameBuffer& frame, const InspectionRegion& region) {
    RegionFigures figures;
    if (!regionInsideFrame(region, frame.width, frame.height)) return figures;
    const PassKernel kernel = passKernel<Figures>();
    const WordStepsFn wordSteps = kernel.wordSteps;
    SpanSums sums;
    RunningSum sum;
    HueCounts counts;
    if (Figures) std::memset(&counts, 0, sizeof counts);
    visitRegion(frame, region, kernel.span, sums, [&](const std::uint16_t* hues, int n, std::uint32_t total) {
        if (Figures) counts.add(hues, n);
        addHues(sum, hues, n, total, wordSteps);
    });
    const std::int32_t count = static_cast<std::int32_t>(static_cast<std::int64_t>(region.width) * region.height);
    figures.tally = HueTally{static_cast<float>(sum.value), count};
    if (Figures) {
        const double n = static_cast<double>(count);
        figures.hueSpread = hueSpread(counts, count);
        figures.brightness = static_cast<double>(sums.luma) / (100.0 * n);
        figures.chroma = static_cast<double>(sums.chroma) / n;
        figures.clippedShare = static_cast<double>(sums.clipped) / (3.0 * n);
    }
    return figures;
}

}  // namespace

std::unique_ptr<HueKeyTable> buildHueKeyTable() {
    std::unique_ptr<HueKeyTable> table(new HueKeyTable());
    // A key's colours are (g + dr, g, g + db) for g from low to high. Their
    // hue moves with g in one direction only, but for the jump from 360 to 0
    // at the seam, so equal hues at both ends mean one hue throughout.
    struct Key {
        int index, redLess, blueLess, low, high;
    };
    std::vector<Key> keys;
    std::vector<std::uint32_t> ends;
    keys.reserve(kHueKeyRows * kHueKeyRows);
    ends.reserve(2 * kHueKeyRows * kHueKeyRows);
    for (int redLess = -255; redLess <= 255; ++redLess) {
        for (int blueLess = -255; blueLess <= 255; ++blueLess) {
            const int low = std::max({0, -redLess, -blueLess});
            const int high = std::min({255, 255 - redLess, 255 - blueLess});
            if (low > high) continue;  // no colour has it (red and blue more than 255 apart)
            keys.push_back(Key{keyOf(redLess, 0, blueLess), redLess, blueLess, low, high});
            ends.push_back(packColour(low + redLess, low, low + blueLess));
            ends.push_back(packColour(high + redLess, high, high + blueLess));
        }
    }
    std::vector<std::int32_t> hues(ends.size());
    kernelHues(ends.data(), static_cast<int>(ends.size()), hues.data());

    std::vector<std::uint32_t> colours;
    std::vector<std::int32_t> along;
    for (std::size_t k = 0; k < keys.size(); ++k) {
        const Key& key = keys[k];
        if (hues[2 * k] == hues[2 * k + 1]) {
            table->entry[key.index] = static_cast<std::uint16_t>(hues[2 * k]);
            continue;
        }
        // Two hues: find where the one gives way to the other (once at most,
        // which the tests' check of every colour confirms).
        colours.clear();
        for (int g = key.low; g <= key.high; ++g) colours.push_back(packColour(g + key.redLess, g, g + key.blueLess));
        along.resize(colours.size());
        kernelHues(colours.data(), static_cast<int>(colours.size()), along.data());
        int threshold = key.low;
        while (along[static_cast<std::size_t>(threshold - key.low)] == along[0]) ++threshold;
        const std::uint32_t below = static_cast<std::uint32_t>(along[0]);
        const std::uint32_t from = static_cast<std::uint32_t>(along[static_cast<std::size_t>(threshold - key.low)]);
        table->entry[key.index] = static_cast<std::uint16_t>(kHueKeyMixed | table->mixed.size());
        table->mixed.push_back(below | from << 9 | static_cast<std::uint32_t>(threshold) << 18);
    }
    return table;
}

const HueKeyTable& hueKeyTable() {
    static const std::unique_ptr<HueKeyTable> table = buildHueKeyTable();
    return *table;
}

RegionFigures measureRegion(const FrameBuffer& frame, const InspectionRegion& region) {
    return measure<true>(frame, region);
}

HueTally tallyRegionHue(const FrameBuffer& frame, const InspectionRegion& region) {
    return measure<false>(frame, region).tally;
}

void regionPassHues(const FrameBuffer& frame, const InspectionRegion& region, std::uint16_t* out) {
    if (!regionInsideFrame(region, frame.width, frame.height)) return;
    SpanSums sums;
    const auto copy = [&out](const std::uint16_t* hues, int n, std::uint32_t) {
        std::memcpy(out, hues, static_cast<std::size_t>(n) * sizeof *hues);
        out += n;
    };
    visitRegion(frame, region, passKernel<true>().span, sums, copy);
}
