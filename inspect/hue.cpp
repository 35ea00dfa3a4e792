// Hue measurement and judgement.
//
// The plain form calls atan2 once per pixel. The fast form computes the angle
// with a vector approximation (one division and a polynomial, nothing but IEEE
// +, -, *, / on doubles), so it gives the same bits on every compiler and C
// runtime, and checks that the scaled value is far enough from a k + 0.5
// rounding boundary for the approximation error not to matter. Pixels that fail
// the check go through the plain form.
//
// Error budget, in hue units (scaled value; one unit is about 0.0174 rad),
// measured over all 16,777,216 colours against 80-bit atan2l:
//   - the exact scaled value lies at least 1.453e-6 from any k + 0.5 (closest:
//     red 0, green 173, blue 162), and the plain form's double arithmetic
//     stays within 1.2e-13 of it;
//   - the fast value stays within 1.9e-9 of it (polynomial 3.4e-11 rad);
//   - the guard margin is 2^-23 (1.19e-7), between the two.
// So the guard never fires for a real colour and every hue comes from the
// approximation alone. That matters: glibc's atan2 and the one our Windows
// build gets differ in the last bit for 17,900 colours, harmless at that
// distance from a boundary, but a fallback there would tie the result to it.
#include "inspect/hue.h"

#include <atomic>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <limits>

#include "inspect/hue_internal.h"

namespace {

// The 32-bit coefficients, widened exactly.
constexpr double kRedOfRed = 0.7f;
constexpr double kGreenWeight = 0.59f;
constexpr double kRedOfBlue = 0.11f;
constexpr double kBlueOfRed = -0.3f;
constexpr double kBlueOfBlue = 0.89f;
constexpr double kDegreeNumerator = 180.0f;
constexpr double kDegreeDenominator = 3.14f;
constexpr double kPi = 3.141592653589793;

constexpr double kPlainMargin = 0x1p-23;
constexpr double kExactFloatLimit = 16777216.0;  // 2^24: float adds of whole hues are exact up to here

std::atomic<std::uint64_t> exactFallbacks{0};
std::atomic<double> guardMargin{kPlainMargin};

// --- The vector kernel ---------------------------------------------------------
//
// Written once with GCC vector types and instantiated for 2 lanes (SSE2, or
// the target's own vectors elsewhere), and inside target("avx2") and
// target("avx512...") functions for 4 and 8 lanes. It avoids widening
// conversions, which GCC splits into halves, and keeps the dependency chain of
// one pixel short, so the out-of-order window holds several iterations.

template <int N>
struct Lanes {
    typedef double D __attribute__((vector_size(N * 8)));
    typedef std::int64_t I __attribute__((vector_size(N * 8)));
    typedef std::uint64_t U __attribute__((vector_size(N * 8)));
    typedef std::int32_t I32 __attribute__((vector_size(N * 4)));
};

// atan(u) = u + u^3 * P(u^2) on |u| <= tan(pi/8): Chebyshev fit of degree 5 in
// u^2, error below 3.4e-11 rad (2e-9 hue units) with the coefficients rounded
// to double. The scale to hue units is folded in: K = scale, Ck = scale * ck.
constexpr double kHueScale = kDegreeNumerator / kDegreeDenominator;
constexpr double kAtanC0 = -0.33333333279254196 * kHueScale;
constexpr double kAtanC1 = 0.19999977258479323 * kHueScale;
constexpr double kAtanC2 = -0.14284151182352028 * kHueScale;
constexpr double kAtanC3 = 0.11071364812886425 * kHueScale;
constexpr double kAtanC4 = -0.08624674586685802 * kHueScale;
constexpr double kAtanC5 = 0.05048134490377631 * kHueScale;
constexpr double kTanPiOver8 = 0.41421356237309503;
constexpr double kRoundMagic = 0x1p52;     // s + 2^52 - 2^52 rounds 0 <= s < 2^51 to nearest, ties to even
constexpr double kFloatMagic = 0x3p28;     // 1.5 * 2^29: rounds a double to float precision, see the kernel
constexpr std::int64_t kSignBit = std::numeric_limits<std::int64_t>::min();
constexpr std::int64_t kSignAndExponent = static_cast<std::int64_t>(0xFFF0000000000000ull);
constexpr std::int64_t kRoundMagicBits = 0x4330000000000000;  // bits of 2^52

constexpr int kMaxLanes = 8;

// One pass of the kernel over count pixels (a multiple of kMaxLanes). It also
// carries on the float running sum with the previous pass's hues (pending),
// one addition at a time in order, so their latency hides under the vector
// work.
struct SpanJob {
    const std::uint64_t* pixels;  // blue | green << 8 | red << 16
    int count;
    std::int32_t* hue;          // out: hues, -1 where the kernel was unsure
    double* quotient;           // scratch, count entries each
    double* offset;             // scratch
    double margin;
    const std::int32_t* pending;
    int pendingCount;
    float floatSum;             // in and out, when pendingCount > 0
};

template <int N>
[[gnu::always_inline]] inline bool hueSpanLanes(SpanJob& job) {
    typedef typename Lanes<N>::D D;
    typedef typename Lanes<N>::I I;
    typedef typename Lanes<N>::I32 I32;
    typedef typename Lanes<N>::U U;

    const D zero = D{} + 0.0;
    const I absMask = I{} + std::numeric_limits<std::int64_t>::max();
    const I signBit = I{} + kSignBit;
    const I signAndExponent = I{} + kSignAndExponent;
    const I magicBits = I{} + kRoundMagicBits;
    const U byteMask = U{} + 0xFF;
    const I eighthTurn = (I)(zero + kHueScale * kPi / 4);
    const D limit = zero + (0.5 - job.margin);
    I flagged = I{};

    // Locals, so the stores to hue cannot be taken to change them.
    const std::uint64_t* const pixels = job.pixels;
    std::int32_t* const hue = job.hue;
    double* const quotient = job.quotient;
    double* const offsets = job.offset;
    const int count = job.count;
    const std::int32_t* const pending = job.pending;
    const int pendingCount = job.pendingCount;
    float floatSum = job.floatSum;

    // Three loops: the work of one pixel is a long chain of dependent steps,
    // and cut into thirds more pixels fit in the CPU's scheduling window.
    // The scratch planes carry (y, x), then (u, offset).
    for (int i = 0; i < count; i += N) {
        U packed;
        std::memcpy(&packed, pixels + i, sizeof packed);
        // Bytes to double: put each in the mantissa of 2^52.
        const D r = (D)((packed >> 16) | magicBits) - kRoundMagic;
        const D g = (D)(((packed >> 8) & byteMask) | magicBits) - kRoundMagic;
        const D b = (D)((packed & byteMask) | magicBits) - kRoundMagic;

        // Exact in double; then one rounding each to float precision. Adding
        // c = +-1.5 * 2^(e+29), e the exponent of v, puts the double ulp of the
        // sum at exactly the float ulp of v, and c is an even multiple of it,
        // so (v + c) - c is v rounded like a float: nearest, ties to even.
        const D greenPart = g * kGreenWeight;
        const D redExact = (r * kRedOfRed - greenPart) - b * kRedOfBlue;
        const D blueExact = (r * kBlueOfRed - greenPart) + b * kBlueOfBlue;
        const D redShift = (D)((I)redExact & signAndExponent) * kFloatMagic;
        const D blueShift = (D)((I)blueExact & signAndExponent) * kFloatMagic;
        const D y = (redExact + redShift) - redShift;
        const D x = (blueExact + blueShift) - blueShift;
        std::memcpy(quotient + i, &y, sizeof y);
        std::memcpy(offsets + i, &x, sizeof x);
    }

    for (int i = 0; i < count; i += N) {
        D y, x;
        std::memcpy(&y, quotient + i, sizeof y);
        std::memcpy(&x, offsets + i, sizeof x);

        // atan2(y, x) = offset + atan(u): fold to the first octant and then to
        // |u| <= tan(pi/8) around 0 or pi/4, one division; the offset (a
        // multiple of pi/4) and the sign of u come from the masks, beside it.
        const D ay = (D)((I)y & absMask);
        const D ax = (D)((I)x & absMask);
        const I steep = ay > ax;
        const I xNegative = x < zero;
        const I yNegative = y < zero;
        const D small = ax < ay ? ax : ay;
        D large = ax < ay ? ay : ax;
        large = large > zero ? large : zero + 1.0;  // black: both 0, angle 0
        const I upper = small > large * kTanPiOver8;
        const I flip = (steep ^ xNegative ^ yNegative) & signBit;
        const D numer = (D)((I)(small - (D)(upper & (I)large)) ^ flip);
        const D denom = large + (D)(upper & (I)small);

        D offset = (D)(upper & eighthTurn);
        offset = steep ? kHueScale * kPi / 2 - offset : offset;
        offset = xNegative ? kHueScale * kPi - offset : offset;
        offset = yNegative ? kHueScale * 2 * kPi - offset : offset;

        const D u = numer / denom;
        std::memcpy(quotient + i, &u, sizeof u);
        std::memcpy(offsets + i, &offset, sizeof offset);
    }

    int i = 0;
    for (; i < count; i += N) {
        if (i < pendingCount) {
            const int stop = i + N < pendingCount ? i + N : pendingCount;
            for (int k = i; k < stop; ++k) floatSum = floatSum + static_cast<float>(pending[k]);
        }

        // Hue units throughout: s = offset + u * (K + w * P(w)).
        D u, offset;
        std::memcpy(&u, quotient + i, sizeof u);
        std::memcpy(&offset, offsets + i, sizeof offset);
        const D w = u * u;
        const D w2 = w * w;
        const D w4 = w2 * w2;
        const D t0 = kHueScale + w * kAtanC0;
        const D t1 = kAtanC1 + w * kAtanC2;
        const D t2 = (kAtanC3 + w * kAtanC4) + w2 * kAtanC5;
        const D tail = (t0 + w2 * t1) + w4 * t2;
        const D s = offset + u * tail;

        const D nearest = (s + kRoundMagic) - kRoundMagic;
        const D off = (D)((I)(s - nearest) & absMask);
        const I unsure = ~(off <= limit);  // also catches a NaN
        flagged |= unsure;
        const I32 h = __builtin_convertvector(unsure ? zero - 1.0 : nearest, I32);
        std::memcpy(hue + i, &h, sizeof h);
    }
    for (int k = i; k < pendingCount; ++k) floatSum = floatSum + static_cast<float>(pending[k]);
    job.floatSum = floatSum;

    bool any = false;
    for (int k = 0; k < N; ++k) any |= flagged[k] != 0;
    return any;
}

typedef bool (*HueSpanFn)(SpanJob&);

bool hueSpanBaseline(SpanJob& job) { return hueSpanLanes<2>(job); }

#if defined(__x86_64__) || defined(__i386__)
#define QUORLIN_HUE_X86 1
__attribute__((target("avx2"))) bool hueSpanAvx2(SpanJob& job) { return hueSpanLanes<4>(job); }
__attribute__((target("avx512f,avx512dq"))) bool hueSpanAvx512(SpanJob& job) { return hueSpanLanes<8>(job); }

bool cpuSupports(HueKernel kernel) {
    __builtin_cpu_init();
    switch (kernel) {
        case HueKernel::Avx512: return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512dq");
        case HueKernel::Avx2: return __builtin_cpu_supports("avx2");
        case HueKernel::Baseline: break;
    }
    return true;
}
#endif

HueSpanFn kernelFunction(HueKernel kernel) {
#ifdef QUORLIN_HUE_X86
    if (kernel == HueKernel::Avx512) return hueSpanAvx512;
    if (kernel == HueKernel::Avx2) return hueSpanAvx2;
#else
    (void)kernel;
#endif
    return hueSpanBaseline;
}

HueKernel detectedKernel() {
#ifdef QUORLIN_HUE_X86
    static const HueKernel best = cpuSupports(HueKernel::Avx512) ? HueKernel::Avx512
                                  : cpuSupports(HueKernel::Avx2)   ? HueKernel::Avx2
                                                                   : HueKernel::Baseline;
    return best;
#else
    return HueKernel::Baseline;
#endif
}

std::atomic<int> forcedKernel{-1};

HueKernel currentKernel() {
    const int forced = forcedKernel.load(std::memory_order_relaxed);
    return forced < 0 ? detectedKernel() : static_cast<HueKernel>(forced);
}

// --- Spans -----------------------------------------------------------------------

constexpr int kSpan = 256;  // pixels per pass; the buffers live on the stack (8 KB)

int padToLanes(int n) { return (n + kMaxLanes - 1) & ~(kMaxLanes - 1); }

struct SpanPlanes {
    alignas(16) std::uint64_t pixels[kSpan];  // blue | green << 8 | red << 16
    alignas(16) std::int32_t hue[2][kSpan];  // this pass and the one before
    alignas(16) double quotient[kSpan];
    alignas(16) double offset[kSpan];
};

constexpr std::uint64_t packPixel(int red, int green, int blue) {
    return static_cast<std::uint64_t>(blue) | static_cast<std::uint64_t>(green) << 8 |
           static_cast<std::uint64_t>(red) << 16;
}

// Copies n pixels (bytes blue, green, red) one word each, zero-padded to whole
// vectors; the padding is black, hue 0, so it adds nothing. Each pixel is
// read as four bytes, the fourth masked off; the last one byte by byte, as it
// may end the frame.
void splitPixels(const std::uint8_t* p, int n, SpanPlanes& planes) {
    int i = 0;
#if !defined(__BYTE_ORDER__) || __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    for (; i < n - 1; ++i, p += 3) {
        std::uint32_t word;
        std::memcpy(&word, p, sizeof word);
        planes.pixels[i] = word & 0xFFFFFF;
    }
#endif
    for (; i < n; ++i, p += 3) planes.pixels[i] = packPixel(p[2], p[1], p[0]);
    for (int i = n; i < padToLanes(n); ++i) planes.pixels[i] = 0;
}

// Runs the kernel over the first n pixels of the planes into planes.hue[slot]
// and settles any pixel it was unsure of with the plain form. Returns the sum
// of the n hues.
std::int64_t hueSpan(HueSpanFn kernel, SpanJob& job, SpanPlanes& planes, int n, int slot) {
    job.pixels = planes.pixels;
    job.count = padToLanes(n);
    job.hue = planes.hue[slot];
    job.quotient = planes.quotient;
    job.offset = planes.offset;
    std::int32_t* hue = planes.hue[slot];
    if (kernel(job)) {
        for (int i = 0; i < n; ++i) {
            if (hue[i] < 0) {
                const std::uint64_t v = planes.pixels[i];
                hue[i] = pixelHuePlain(static_cast<int>(v >> 16), static_cast<int>((v >> 8) & 0xFF),
                                       static_cast<int>(v & 0xFF));
                exactFallbacks.fetch_add(1, std::memory_order_relaxed);
            }
        }
    }
    std::int32_t sum = 0;  // at most 256 * 360
    for (int i = 0; i < n; ++i) sum += hue[i];
    return sum;
}

SpanJob newJob() {
    SpanJob job{};
    job.margin = guardMargin.load(std::memory_order_relaxed);
    return job;
}

std::int32_t fastPixelHue(HueSpanFn kernel, int red, int green, int blue) {
    alignas(16) std::uint64_t pixels[kMaxLanes] = {packPixel(red, green, blue)};
    alignas(16) std::int32_t h[kMaxLanes];
    alignas(16) double quotient[kMaxLanes];
    alignas(16) double offset[kMaxLanes];
    SpanJob job = newJob();
    job.quotient = quotient;
    job.offset = offset;
    job.pixels = pixels;
    job.count = kMaxLanes;
    job.hue = h;
    if (kernel(job) && h[0] < 0) {
        exactFallbacks.fetch_add(1, std::memory_order_relaxed);
        return pixelHuePlain(red, green, blue);
    }
    return h[0];
}

const std::uint8_t* pixelAddress(const FrameBuffer& frame, std::int32_t x, std::int32_t y) {
    const std::ptrdiff_t index =
        (static_cast<std::ptrdiff_t>(frame.height) - 1 - y) * frame.width + static_cast<std::ptrdiff_t>(x);
    return frame.pixels + index * 3;
}

}  // namespace

// --- Pixel hue -----------------------------------------------------------------

std::int32_t pixelHuePlain(int red, int green, int blue) {
    const float redDiff = static_cast<float>(kRedOfRed * red - kGreenWeight * green - kRedOfBlue * blue);
    const float blueDiff = static_cast<float>(kBlueOfRed * red - kGreenWeight * green + kBlueOfBlue * blue);
    double angle = std::atan2(static_cast<double>(redDiff), static_cast<double>(blueDiff));
    if (angle < 0.0) {
        angle += kPi;
        angle += kPi;
    }
    const double scaled = angle * kDegreeNumerator / kDegreeDenominator;
    return static_cast<std::int32_t>(std::nearbyint(scaled));
}

std::int32_t pixelHue(int red, int green, int blue) {
    return fastPixelHue(kernelFunction(currentKernel()), red, green, blue);
}

void kernelHues(const std::uint32_t* pixels, int n, std::int32_t* hues) {
    const HueSpanFn kernel = kernelFunction(currentKernel());
    SpanJob job{};
    job.margin = kPlainMargin;  // never a margin widened for a test: the key table is built from this
    SpanPlanes planes;
    for (int done = 0; done < n; done += kSpan) {
        const int count = n - done < kSpan ? n - done : kSpan;
        for (int i = 0; i < count; ++i) planes.pixels[i] = pixels[done + i];
        for (int i = count; i < padToLanes(count); ++i) planes.pixels[i] = 0;
        hueSpan(kernel, job, planes, count, 0);
        for (int i = 0; i < count; ++i) hues[done + i] = planes.hue[0][i];
    }
}

void writeHueTable(std::uint16_t* table) {
    const HueSpanFn kernel = kernelFunction(currentKernel());
    SpanJob job = newJob();
    SpanPlanes planes;
    static_assert(kSpan == 256, "one pass per (green, blue) row of the table");
    for (int blue = 0; blue < 256; ++blue) {
        for (int green = 0; green < 256; ++green) {
            for (int red = 0; red < kSpan; ++red) planes.pixels[red] = packPixel(red, green, blue);
            hueSpan(kernel, job, planes, kSpan, 0);
            std::uint16_t* out = table + (static_cast<std::size_t>(blue) * 256 + green) * 256;
            for (int i = 0; i < kSpan; ++i) out[i] = static_cast<std::uint16_t>(planes.hue[0][i]);
        }
    }
}

// --- Region tally --------------------------------------------------------------

HueTally tallyRegionHuePlain(const FrameBuffer& frame, const InspectionRegion& region) {
    HueTally tally{0.0f, 0};
    if (!regionInsideFrame(region, frame.width, frame.height)) return tally;
    for (std::int32_t y = region.top; y < region.top + region.height; ++y) {
        for (std::int32_t x = region.left; x < region.left + region.width; ++x) {
            const std::uint8_t* p = pixelAddress(frame, x, y);
            tally.sum = tally.sum + static_cast<float>(pixelHuePlain(p[2], p[1], p[0]));
            ++tally.count;
        }
    }
    return tally;
}

HueTally tallyRegionHueBySpans(const FrameBuffer& frame, const InspectionRegion& region) {
    // The region is the caller's promise, but one from the settings file is
    // never allowed to make us read outside the frame: measure nothing instead.
    if (!regionInsideFrame(region, frame.width, frame.height)) return HueTally{0.0f, 0};

    const HueSpanFn kernel = kernelFunction(currentKernel());
    SpanJob job = newJob();
    SpanPlanes planes;

    // While the running sum stays within 2^24 every float addition is exact,
    // so whole spans are added as integers. From the span that could pass it
    // on, the additions are float ones, one by one in the defined order; each
    // span's are done by the next kernel pass (job.pending), or at the end.
    std::int64_t exactSum = 0;
    bool exact = true;
    int slot = 0;
    const auto flushPending = [&job] {
        for (int k = 0; k < job.pendingCount; ++k) job.floatSum = job.floatSum + static_cast<float>(job.pending[k]);
        job.pendingCount = 0;
    };

    for (std::int32_t y = region.top; y < region.top + region.height; ++y) {
        const std::uint8_t* row = pixelAddress(frame, region.left, y);
        for (std::int32_t done = 0; done < region.width; done += kSpan) {
            const int n = static_cast<int>(region.width - done < kSpan ? region.width - done : kSpan);
            const std::uint8_t* p = row + static_cast<std::ptrdiff_t>(done) * 3;

            // One colour throughout (a flat or clipped area): one hue will do.
            if (n > 1 && std::memcmp(p, p + 3, static_cast<std::size_t>(n - 1) * 3) == 0) {
                const std::int32_t hue = fastPixelHue(kernel, p[2], p[1], p[0]);
                if (exact) {
                    if (exactSum + static_cast<std::int64_t>(hue) * n <= kExactFloatLimit) {
                        exactSum += static_cast<std::int64_t>(hue) * n;
                        continue;
                    }
                    exact = false;
                    job.floatSum = static_cast<float>(exactSum);
                }
                flushPending();
                const float h = static_cast<float>(hue);
                for (int i = 0; i < n; ++i) job.floatSum = job.floatSum + h;
                continue;
            }

            splitPixels(p, n, planes);
            const std::int64_t spanSum = hueSpan(kernel, job, planes, n, slot);
            job.pendingCount = 0;  // the pass has added them
            if (exact) {
                if (exactSum + spanSum <= kExactFloatLimit) {
                    exactSum += spanSum;
                    continue;
                }
                exact = false;
                job.floatSum = static_cast<float>(exactSum);
            }
            job.pending = planes.hue[slot];
            job.pendingCount = n;
            slot ^= 1;
        }
    }
    flushPending();
    const float sum = exact ? static_cast<float>(exactSum) : job.floatSum;
    return HueTally{sum, static_cast<std::int32_t>(static_cast<std::int64_t>(region.width) * region.height)};
}

// --- The figures beside the hue ------------------------------------------------

RegionFigures measureRegionPlain(const FrameBuffer& frame, const InspectionRegion& region) {
    RegionFigures figures;
    figures.tally = tallyRegionHuePlain(frame, region);
    if (!regionInsideFrame(region, frame.width, frame.height)) return figures;
    // A hue h is the angle h * 3.14 / 180 of the colour-difference plane.
    constexpr double kRadiansPerHue = kDegreeDenominator / kDegreeNumerator;
    double sine = 0, cosine = 0;
    std::uint64_t luma = 0, chroma = 0, clipped = 0;
    for (std::int32_t y = region.top; y < region.top + region.height; ++y) {
        const std::uint8_t* p = pixelAddress(frame, region.left, y);
        for (std::int32_t x = 0; x < region.width; ++x, p += 3) {
            const int b = p[0], g = p[1], r = p[2];
            const double angle = pixelHuePlain(r, g, b) * kRadiansPerHue;
            sine += std::sin(angle);
            cosine += std::cos(angle);
            luma += static_cast<std::uint64_t>(30 * r + 59 * g + 11 * b);
            const int high = r > g ? (r > b ? r : b) : (g > b ? g : b);
            const int low = r < g ? (r < b ? r : b) : (g < b ? g : b);
            chroma += static_cast<std::uint64_t>(high - low);
            clipped += (b == 0 || b == 255) + (g == 0 || g == 255) + (r == 0 || r == 255);
        }
    }
    const double n = static_cast<double>(figures.tally.count);
    const double resultant = std::sqrt(sine * sine + cosine * cosine) / n;
    figures.hueSpread = resultant >= 1.0 ? 0.0 : std::sqrt(-2.0 * std::log(resultant)) / kRadiansPerHue;
    figures.brightness = static_cast<double>(luma) / (100.0 * n);
    figures.chroma = static_cast<double>(chroma) / n;
    figures.clippedShare = static_cast<double>(clipped) / (3.0 * n);
    return figures;
}

// --- Means, judgement, percentage ------------------------------------------------

float meanOfTally(const HueTally& tally) {
    return static_cast<float>(static_cast<double>(tally.sum) / static_cast<double>(tally.count));
}

std::int32_t roundedMeanOfTally(const HueTally& tally) {
    if (tally.count == 0) return 0;
    return static_cast<std::int32_t>(std::nearbyint(static_cast<double>(tally.sum) / static_cast<double>(tally.count)));
}

float regionMeanHue(const FrameBuffer& frame, const InspectionRegion& region) {
    return meanOfTally(tallyRegionHue(frame, region));
}

std::int32_t regionMeanHueRounded(const FrameBuffer& frame, const InspectionRegion& region) {
    return roundedMeanOfTally(tallyRegionHue(frame, region));
}

JudgementBand makeJudgementBand(std::int32_t modelHue, std::int32_t tolerance) {
    // Saturate rather than wrap: a wrapped band would turn inside out.
    const auto clamp = [](std::int64_t v) {
        if (v < std::numeric_limits<std::int32_t>::min()) return std::numeric_limits<std::int32_t>::min();
        if (v > std::numeric_limits<std::int32_t>::max()) return std::numeric_limits<std::int32_t>::max();
        return static_cast<std::int32_t>(v);
    };
    return JudgementBand{clamp(static_cast<std::int64_t>(modelHue) - tolerance),
                         clamp(static_cast<std::int64_t>(modelHue) + tolerance)};
}

Verdict judgeHue(float mean, const JudgementBand& band) {
    const double m = mean;
    return (static_cast<double>(band.low) <= m && m <= static_cast<double>(band.high)) ? Verdict::Ok : Verdict::Ng;
}

bool hueRatioPercent(float mean, std::int32_t modelHue, std::int32_t& percent) {
    const double ratio = static_cast<double>(mean) / static_cast<double>(modelHue) * 100.0;
    if (!std::isfinite(ratio)) return false;
    const double rounded = std::nearbyint(ratio);
    // Out of int32 range cannot come from a measured mean; refuse it rather than overflow.
    if (rounded < -2147483648.0 || rounded > 2147483647.0) return false;
    percent = static_cast<std::int32_t>(rounded);
    return true;
}

bool regionInsideFrame(const InspectionRegion& region, std::int32_t frameWidth, std::int32_t frameHeight) {
    if (region.width < 1 || region.height < 1 || region.left < 0 || region.top < 0) return false;
    return static_cast<std::int64_t>(region.left) + region.width <= frameWidth &&
           static_cast<std::int64_t>(region.top) + region.height <= frameHeight;
}

// --- Hooks for tests and benchmarks ---------------------------------------------

bool hueKernelAvailable(HueKernel kernel) {
#ifdef QUORLIN_HUE_X86
    return cpuSupports(kernel);
#else
    return kernel == HueKernel::Baseline;
#endif
}

HueKernel activeHueKernel() { return currentKernel(); }

bool forceHueKernel(HueKernel kernel) {
    if (!hueKernelAvailable(kernel)) return false;
    forcedKernel.store(static_cast<int>(kernel), std::memory_order_relaxed);
    return true;
}

void resetHueKernel() { forcedKernel.store(-1, std::memory_order_relaxed); }

std::uint64_t hueExactFallbackCount() { return exactFallbacks.load(std::memory_order_relaxed); }

void setHueGuardMarginForTesting(double margin) {
    guardMargin.store(margin > 0.0 ? margin : kPlainMargin, std::memory_order_relaxed);
}
