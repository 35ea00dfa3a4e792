// Hue measurement and judgement: the defined colours and regions, the means,
// the verdict and the percentage, and the fast path against the plain one,
// colour by colour and frame by frame, for every vector kernel the CPU has.
// The same tests run natively and as a Windows .exe under Wine, where the
// plain form uses the Windows C runtime's atan2.
#include "inspect/hue.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <iomanip>
#include <limits>
#include <memory>
#include <ostream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "inspect/hue_internal.h"
#include "tools/probe/bmp.h"
#include "unit/test_data.h"

// Global like the type, so gtest's messages find it; static, so no other
// test file's printer can clash with it.
static std::ostream& operator<<(std::ostream& os, const InspectionRegion& r) {
    return os << "{left " << r.left << ", top " << r.top << ", " << r.width << " x " << r.height << "}";
}

namespace {

constexpr std::int32_t kMin = std::numeric_limits<std::int32_t>::min();
constexpr std::int32_t kMax = std::numeric_limits<std::int32_t>::max();
// 256 cubed. A colour's index holds red in its low 8 bits, green in the next 8 and blue on top, so
// 255 is pure red and 255 << 16 pure blue. The hue tables below are indexed this way.
constexpr int kColours = 16777216;
const float kNaN = std::numeric_limits<float>::quiet_NaN();

struct Rgb {
    int red, green, blue;
};

std::ostream& operator<<(std::ostream& os, const Rgb& c) {
    return os << "(" << c.red << ", " << c.green << ", " << c.blue << ")";
}

// Comparing bits is stricter than comparing floats, which treats 0 and -0 as equal. memcpy is the
// defined way to read a float's representation.
std::uint32_t bitsOf(float f) {
    std::uint32_t u;
    std::memcpy(&u, &f, sizeof u);
    return u;
}

// A frame in the driver's layout: bytes blue, green, red; rows bottom-up.
struct Frame {
    std::int32_t width;
    std::int32_t height;
    std::vector<std::uint8_t> bytes;

    // Rows have no padding: each takes exactly width * 3 bytes. The cast comes first so that the
    // whole product is computed in std::size_t. The bytes start at 0, so a new frame is black,
    // with hue 0 everywhere.
    Frame(std::int32_t w, std::int32_t h) : width(w), height(h), bytes(static_cast<std::size_t>(w) * h * 3) {}

    // Hands out the address of this frame's own bytes, so the Frame must stay alive for as long as
    // the buffer is in use.
    FrameBuffer buffer() const { return FrameBuffer{bytes.data(), width, height}; }

    // Turns a picture position, with y counted from the top, into a byte offset. In a 320 x 240
    // frame (0, 0) gives 239 * 320 * 3 = 229440, and (0, 239) gives 0.
    std::size_t offset(std::int32_t x, std::int32_t y) const {
        return (static_cast<std::size_t>(height - 1 - y) * width + x) * 3;
    }
    void set(std::int32_t x, std::int32_t y, Rgb c) {
        const std::size_t o = offset(x, y);
        bytes[o] = static_cast<std::uint8_t>(c.blue);
        bytes[o + 1] = static_cast<std::uint8_t>(c.green);
        bytes[o + 2] = static_cast<std::uint8_t>(c.red);
    }
    Rgb at(std::int32_t x, std::int32_t y) const {
        const std::size_t o = offset(x, y);
        return Rgb{bytes[o + 2], bytes[o + 1], bytes[o]};
    }
    InspectionRegion whole() const { return InspectionRegion{0, 0, width, height}; }
};

// The C++ standard fixes the output of mt19937, so a seed gives the same frame with every library.
// The distributions of <random> carry no such promise, which is why the top byte is taken
// directly.
Frame randomFrame(std::int32_t w, std::int32_t h, std::uint32_t seed) {
    Frame f(w, h);
    std::mt19937 rng(seed);
    for (auto& b : f.bytes) b = static_cast<std::uint8_t>(rng() >> 24);
    return f;
}

Frame uniformFrame(std::int32_t w, std::int32_t h, Rgb c) {
    Frame f(w, h);
    for (std::int32_t y = 0; y < h; ++y)
        for (std::int32_t x = 0; x < w; ++x) f.set(x, y, c);
    return f;
}

// A part on a conveyor as a camera sees it: a lit grey-blue belt, an orange
// cap, a green label, a clipped highlight, noise of a few levels.
Frame cameraFrame(std::int32_t w, std::int32_t h, std::uint32_t seed) {
    Frame f(w, h);
    std::mt19937 rng(seed);
    const auto noisy = [&rng](int v) {
        const int n = static_cast<int>(rng() % 9) + static_cast<int>(rng() % 9) - 8;
        return std::min(255, std::max(0, v + n));
    };
    for (std::int32_t y = 0; y < h; ++y) {
        for (std::int32_t x = 0; x < w; ++x) {
            const int light = 75 + 25 * x / w;
            Rgb c{96 * light / 100, 104 * light / 100, 118 * light / 100};
            const std::int32_t dx = x - w / 2, dy = y - h / 2;
            if (dx * dx + dy * dy < h * h / 8) c = Rgb{235 * light / 100, 120 * light / 100, 30 * light / 100};
            if (x > w * 3 / 4 && y < h / 3) c = Rgb{40, 170, 70};
            if ((dx + h / 8) * (dx + h / 8) + (dy + h / 8) * (dy + h / 8) < h * h / 400) c = Rgb{300, 300, 300};
            f.set(x, y, Rgb{noisy(c.red), noisy(c.green), noisy(c.blue)});
        }
    }
    return f;
}

// Some colour whose plain hue is h.
Rgb colourWithHue(std::int32_t h) {
    // Trying every 97th colour index keeps the search short, at most about 173,000 colours, and
    // still varies all three channels.
    for (int c = 0; c < kColours; c += 97) {
        const Rgb rgb{c & 255, (c >> 8) & 255, c >> 16};
        if (pixelHuePlain(rgb.red, rgb.green, rgb.blue) == h) return rgb;
    }
    // The ASSERT macros need a function returning void, so the failure is only recorded here and
    // black is returned to let the test run on.
    ADD_FAILURE() << "no colour with hue " << h;
    return Rgb{0, 0, 0};
}

// The plain hue of every colour, computed once for all the tests that need it.
const std::vector<std::uint16_t>& plainTable() {
    // Built on the first call and kept until the program ends. The 2^24 entries of 2 bytes take 32
    // MiB, so callers use the reference and should not copy it.
    static const std::vector<std::uint16_t> table = [] {
        std::vector<std::uint16_t> t(kColours);
        for (int c = 0; c < kColours; ++c)
            t[c] = static_cast<std::uint16_t>(pixelHuePlain(c & 255, (c >> 8) & 255, c >> 16));
        return t;
    }();
    return table;
}

// A colour for each hue 0 to 360.
const std::vector<Rgb>& colourOfHue() {
    static const std::vector<Rgb> palette = [] {
        std::vector<Rgb> p(361, Rgb{-1, -1, -1});
        for (int c = 0; c < kColours; ++c)
            if (p[plainTable()[c]].red < 0) p[plainTable()[c]] = Rgb{c & 255, (c >> 8) & 255, c >> 16};
        return p;
    }();
    return palette;
}

// A frame whose pixels, in visiting order (rows top down, each left to
// right), have the hues hueAt(0), hueAt(1), ...
template <typename HueAt>
Frame frameOfHues(std::int32_t w, std::int32_t h, HueAt hueAt) {
    Frame f(w, h);
    std::int64_t i = 0;
    for (std::int32_t y = 0; y < h; ++y)
        for (std::int32_t x = 0; x < w; ++x) f.set(x, y, colourOfHue()[static_cast<std::size_t>(hueAt(i++))]);
    return f;
}

// A hue h is the angle h * 3.14 / 180 (the 3.14 a 32-bit float).
const double kRadiansPerHue = static_cast<double>(3.14f) / 180.0;

std::uint64_t bitsOf(double d) {
    std::uint64_t u;
    std::memcpy(&u, &d, sizeof u);
    return u;
}

// The region's pixels counted by plain hue.
std::vector<std::int64_t> plainHueCounts(const Frame& frame, const InspectionRegion& region) {
    std::vector<std::int64_t> counts(361, 0);
    for (std::int32_t y = region.top; y < region.top + region.height; ++y) {
        for (std::int32_t x = region.left; x < region.left + region.width; ++x) {
            const Rgb c = frame.at(x, y);
            ++counts[plainTable()[c.red + 256 * c.green + 65536 * c.blue]];
        }
    }
    return counts;
}

// The circular standard deviation from exact counts, in long double: the
// reference for measureRegion's spread. measureRegionPlain adds a sine and a
// cosine per pixel in double, which over a 640 x 480 region loses about
// 1e-12 of the resultant: for a region of almost one hue that is most of
// its spread (a flat frame's plain spread is 1e-4 instead of 0).
double referenceSpread(const std::vector<std::int64_t>& counts) {
    long double sine = 0, cosine = 0, n = 0;
    for (int h = 0; h < 361; ++h) {
        const long double angle = h * static_cast<long double>(kRadiansPerHue);
        sine += counts[h] * std::sin(angle);
        cosine += counts[h] * std::cos(angle);
        n += counts[h];
    }
    const long double resultant = std::sqrt(sine * sine + cosine * cosine) / n;
    return resultant >= 1 ? 0.0 : static_cast<double>(std::sqrt(-2 * std::log(resultant)) / kRadiansPerHue);
}

// Spread a against b: within 1e-9 of b, or within what an error of
// resultantError in the resultant R can do. The spread is sqrt(-2 ln R)
// over kRadiansPerHue, so its square moves by 2 dR / kRadiansPerHue^2; near
// a spread of 0 that is all of it.
::testing::AssertionResult spreadsAgree(double a, double b, double resultantError) {
    const double slack = 2.0 * resultantError / (kRadiansPerHue * kRadiansPerHue);
    if (std::fabs(a - b) <= 1e-9 * std::fabs(b) || std::fabs(a * a - b * b) <= slack)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "spread " << std::setprecision(17) << a << " against " << b << " (relative "
                                         << (a - b) / b << ", squares " << a * a - b * b << " beyond " << slack << ")";
}

// Every fast form against the plain definition: the tallies bit for bit
// (measureRegion's, tallyRegionHue's and the previous pass's), brightness,
// chroma and clipped share bit for bit (integer sums), the spread against
// the exact reference and against the plain one as far as its own rounding
// allows.
void expectSameTallies(const FrameBuffer& buffer, const InspectionRegion& region, const HueTally& plain) {
    const HueTally tallies[] = {measureRegion(buffer, region).tally, tallyRegionHue(buffer, region),
                                tallyRegionHueBySpans(buffer, region)};
    const char* const names[] = {"measureRegion", "tallyRegionHue", "tallyRegionHueBySpans"};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(bitsOf(tallies[i].sum), bitsOf(plain.sum))
            << names[i] << " " << std::setprecision(10) << tallies[i].sum << ", plain " << plain.sum;
        EXPECT_EQ(tallies[i].count, plain.count) << names[i];
    }
}

// The tallies alone, where the plain figures would take too long.
void expectSameTallies(const Frame& frame, const InspectionRegion& region) {
    SCOPED_TRACE(::testing::Message() << "region " << region << " of " << frame.width << " x " << frame.height);
    expectSameTallies(frame.buffer(), region, tallyRegionHuePlain(frame.buffer(), region));
}

void expectSameMeasure(const Frame& frame, const InspectionRegion& region) {
    SCOPED_TRACE(::testing::Message() << "region " << region << " of " << frame.width << " x " << frame.height);
    const FrameBuffer buffer = frame.buffer();
    const RegionFigures plain = measureRegionPlain(buffer, region);
    const RegionFigures fast = measureRegion(buffer, region);
    expectSameTallies(buffer, region, plain.tally);
    EXPECT_EQ(bitsOf(fast.brightness), bitsOf(plain.brightness)) << fast.brightness << " " << plain.brightness;
    EXPECT_EQ(bitsOf(fast.chroma), bitsOf(plain.chroma)) << fast.chroma << " " << plain.chroma;
    EXPECT_EQ(bitsOf(fast.clippedShare), bitsOf(plain.clippedShare)) << fast.clippedShare << " " << plain.clippedShare;
    if (plain.tally.count == 0) {
        EXPECT_EQ(fast.hueSpread, 0.0);
        return;
    }
    constexpr double kUnit = 0x1p-53;
    EXPECT_TRUE(spreadsAgree(fast.hueSpread, referenceSpread(plainHueCounts(frame, region)), 64 * kUnit));
    EXPECT_TRUE(spreadsAgree(fast.hueSpread, plain.hueSpread, 4.0 * plain.tally.count * kUnit));
}

// --- Pixel hue ---------------------------------------------------------------------

struct ColourCase {
    Rgb colour;
    std::int32_t hue;
    const char* what;
};

// Hues are whole degrees from 0 to 360 inclusive. An angle just short of a full turn rounds up to
// 360 and is not folded back to 0, so neighbouring colours at the seam can have hues 360 and 0,
// which pull a mean to opposite ends.
const ColourCase kDefinedColours[] = {
    {{255, 0, 0}, 113, "red"},
    {{255, 255, 0}, 173, "yellow"},
    {{0, 255, 0}, 225, "green"},
    {{0, 255, 255}, 293, "cyan"},
    {{0, 0, 255}, 353, "blue"},
    {{255, 0, 255}, 45, "magenta"},
    {{255, 128, 0}, 146, "orange"},
    {{128, 0, 255}, 18, "violet"},
    {{128, 128, 128}, 90, "grey: tiny positive red difference, blue difference 0"},
    {{255, 255, 255}, 90, "white"},
    {{1, 1, 1}, 90, "darkest grey"},
    {{0, 0, 0}, 0, "black: atan2(0, 0)"},
    {{42, 0, 255}, 0, "seam, just past the positive blue axis"},
    {{45, 0, 255}, 1, "seam"},
    {{33, 0, 255}, 359, "seam, just before a full turn"},
    {{38, 0, 255}, 360, "seam: 360 is distinct from 0"},
};

TEST(HuePixel, DefinedColoursPlain) {
    for (const ColourCase& c : kDefinedColours)
        EXPECT_EQ(pixelHuePlain(c.colour.red, c.colour.green, c.colour.blue), c.hue) << c.what << " " << c.colour;
}

TEST(HuePixel, PlainHueCoversZeroTo360) {
    // 361 slots, since both 0 and 360 occur as results.
    std::vector<bool> seen(361, false);
    for (int c = 0; c < kColours; ++c) {
        const std::uint16_t h = plainTable()[c];
        // This has to stop the test: with a mere EXPECT, a hue above 360 would go on to write
        // outside seen.
        ASSERT_LE(h, 360) << "colour index " << c;
        seen[h] = true;
    }
    for (int h = 0; h <= 360; ++h) EXPECT_TRUE(seen[h]) << "no colour has hue " << h;
}

// --- Frame layout ------------------------------------------------------------------

TEST(HueFrameLayout, TopLeftOfA320x240FrameIsAtByte229440) {
    Frame frame(320, 240);
    // Raw bytes are written here, not through Frame::set, so the expected offset does not depend
    // on the helper's own arithmetic.
    frame.bytes[229440 + 2] = 255;  // red
    frame.bytes[0] = 255;           // blue
    const InspectionRegion topLeft{0, 0, 1, 1};
    const InspectionRegion bottomLeft{0, 239, 1, 1};
    // Both tallies have the same signature, so one loop holds the plain and the fast form to the
    // same numbers.
    for (auto tally : {tallyRegionHuePlain, tallyRegionHue}) {
        EXPECT_EQ(tally(frame.buffer(), topLeft).sum, 113.0f);
        EXPECT_EQ(tally(frame.buffer(), bottomLeft).sum, 353.0f);
        // All other pixels are black and add 0, so the whole frame sums to exactly the two
        // coloured pixels, 466.
        EXPECT_EQ(tally(frame.buffer(), frame.whole()).sum, 113.0f + 353.0f);
    }
}

TEST(HueFrameLayout, EveryPixelIsReadWhereTheLayoutPutsIt) {
    // Width and height differ and are both odd, so swapped coordinates or rows padded to a
    // multiple of 4 bytes would read the wrong pixels.
    const Frame frame = randomFrame(37, 23, 11);
    for (std::int32_t y = 0; y < frame.height; ++y) {
        for (std::int32_t x = 0; x < frame.width; ++x) {
            const Rgb c = frame.at(x, y);
            const float expected = static_cast<float>(pixelHuePlain(c.red, c.green, c.blue));
            // A region of one pixel makes the sum that pixel's hue, so a misplaced read cannot be
            // hidden by its neighbours.
            const InspectionRegion one{x, y, 1, 1};
            EXPECT_EQ(tallyRegionHuePlain(frame.buffer(), one).sum, expected) << one;
            EXPECT_EQ(tallyRegionHue(frame.buffer(), one).sum, expected) << one;
        }
    }
}

// --- Regions and means -----------------------------------------------------------

struct RegionCase {
    const char* what;
    Frame frame;
    // The running sum in single precision, with its rounding, and not the exact total of the hues.
    float sum;
    std::int32_t count;
    float mean;
    std::int32_t stored;
};

std::vector<RegionCase> definedRegions() {
    std::vector<RegionCase> cases;
    // Half the pixels have hue 1 and half 359: 50 + 17950 = 18000, and so a mean of 180, although
    // both hues lie next to 0 on the circle.
    Frame mix(10, 10);
    for (std::int32_t y = 0; y < 10; ++y)
        for (std::int32_t x = 0; x < 10; ++x) mix.set(x, y, (x + y) % 2 ? Rgb{45, 0, 255} : Rgb{33, 0, 255});
    cases.push_back({"10 x 10, hues 1 and 359: not a circular mean", mix, 18000.0f, 100, 180.0f, 180});
    // 76800 * 113 = 8678400 is below 2^24, up to which a float holds every whole number, so
    // nothing is rounded.
    cases.push_back({"320 x 240 red stays exact", uniformFrame(320, 240, {255, 0, 0}), 8678400.0f, 76800, 113.0f, 113});
    // The exact total would be 34713600. Past 2^24 floats are 2 apart, and past 2^25 they are 4
    // apart, so adding 113 there raises the sum by only 112. The sum passes 2^24 at pixel 148471,
    // and nearly every later pixel loses 1, which leaves 34554872. A more accurate way of summing
    // would fail here.
    cases.push_back({"640 x 480 red loses part of its sum", uniformFrame(640, 480, {255, 0, 0}), 34554872.0f, 307200,
                     112.48330688476562f, 112});
    // Half the rows get one hue and half the next: 50 * 30 + 50 * 31 = 3050 has the mean 30.5, and
    // 50 * 31 + 50 * 32 = 3150 has 31.5. Rounding halves upward would store 31 for the first.
    Frame low(10, 10), high(10, 10);
    for (std::int32_t y = 0; y < 10; ++y) {
        for (std::int32_t x = 0; x < 10; ++x) {
            low.set(x, y, colourWithHue(y < 5 ? 30 : 31));
            high.set(x, y, colourWithHue(y < 5 ? 31 : 32));
        }
    }
    cases.push_back({"sum 3050 stores 30 (ties to even)", low, 3050.0f, 100, 30.5f, 30});
    cases.push_back({"sum 3150 stores 32 (ties to even)", high, 3150.0f, 100, 31.5f, 32});
    return cases;
}

TEST(HueRegion, DefinedRegions) {
    for (const RegionCase& c : definedRegions()) {
        SCOPED_TRACE(c.what);
        const FrameBuffer buffer = c.frame.buffer();
        const InspectionRegion region = c.frame.whole();
        for (auto tally : {tallyRegionHuePlain, tallyRegionHue}) {
            const HueTally t = tally(buffer, region);
            EXPECT_EQ(t.sum, c.sum);
            EXPECT_EQ(t.count, c.count);
        }
        EXPECT_EQ(bitsOf(regionMeanHue(buffer, region)), bitsOf(c.mean));
        EXPECT_EQ(regionMeanHueRounded(buffer, region), c.stored);
    }
}

TEST(HueRegion, RedFrameStoredWithToleranceZeroJudgesItselfNg) {
    const Frame red = uniformFrame(640, 480, {255, 0, 0});
    const std::int32_t model = regionMeanHueRounded(red.buffer(), red.whole());
    const float mean = regionMeanHue(red.buffer(), red.whole());
    // The stored 112 with tolerance 0 makes a band holding the single value 112, and the frame's
    // own mean of about 112.48 lies above it. The percentage against 113 is 99.54, which rounds to
    // 100, so a full percentage does not imply an Ok verdict.
    ASSERT_EQ(model, 112);
    EXPECT_EQ(judgeHue(mean, makeJudgementBand(model, 0)), Verdict::Ng);
    std::int32_t percent = -1;
    ASSERT_TRUE(hueRatioPercent(mean, 113, percent));
    EXPECT_EQ(percent, 100);
}

TEST(HueRegion, RegionWithoutPixels) {
    const Frame frame = randomFrame(20, 20, 3);
    const InspectionRegion empties[] = {{0, 0, 0, 10}, {0, 0, 10, 0}, {5, 5, -1, 4}, {5, 5, 4, -1}, {0, 0, 0, 0}};
    for (const InspectionRegion& region : empties) {
        SCOPED_TRACE(::testing::Message() << region);
        for (auto tally : {tallyRegionHuePlain, tallyRegionHue, tallyRegionHueBySpans}) {
            const HueTally t = tally(frame.buffer(), region);
            EXPECT_EQ(t.count, 0);
            EXPECT_EQ(t.sum, 0.0f);
        }
        for (auto measure : {measureRegionPlain, measureRegion}) {
            const RegionFigures f = measure(frame.buffer(), region);
            EXPECT_EQ(f.tally.count, 0);
            EXPECT_EQ(f.tally.sum, 0.0f);
            EXPECT_EQ(f.hueSpread, 0.0);
            EXPECT_EQ(f.brightness, 0.0);
            EXPECT_EQ(f.chroma, 0.0);
            EXPECT_EQ(f.clippedShare, 0.0);
        }
        const float mean = regionMeanHue(frame.buffer(), region);
        EXPECT_TRUE(std::isnan(mean));
        EXPECT_EQ(judgeHue(mean, makeJudgementBand(30, 50)), Verdict::Ng);
        EXPECT_EQ(regionMeanHueRounded(frame.buffer(), region), 0);
        std::int32_t percent = 77;
        EXPECT_FALSE(hueRatioPercent(mean, 30, percent));
        EXPECT_EQ(percent, 77);
    }
}

// The running sum visits the picture's rows top to bottom (memory bottom-up),
// each left to right; past 2^24 another order rounds differently.
TEST(HueRegion, RunningSumVisitsRowsTopDownLeftToRight) {
    // The 240 red rows alone sum to 153600 * 113 = 17356800, already past 2^24. Read from the top,
    // the noisy half is thus added entirely with rounding; read from the bottom, much of it is
    // added while the sum is still exact.
    Frame frame = randomFrame(640, 480, 71);
    for (std::int32_t y = 0; y < 240; ++y)
        for (std::int32_t x = 0; x < 640; ++x) frame.set(x, y, Rgb{255, 0, 0});
    float pictureOrder = 0.0f, memoryOrder = 0.0f, columnOrder = 0.0f;
    for (std::int32_t y = 0; y < 480; ++y) {
        for (std::int32_t x = 0; x < 640; ++x) {
            const Rgb c = frame.at(x, y);
            pictureOrder += static_cast<float>(pixelHuePlain(c.red, c.green, c.blue));
            const Rgb m = frame.at(x, 479 - y);
            memoryOrder += static_cast<float>(pixelHuePlain(m.red, m.green, m.blue));
        }
    }
    for (std::int32_t x = 0; x < 640; ++x) {
        for (std::int32_t y = 0; y < 480; ++y) {
            const Rgb c = frame.at(x, y);
            columnOrder += static_cast<float>(pixelHuePlain(c.red, c.green, c.blue));
        }
    }
    // Without a difference between the orders the comparisons below would accept a tally that
    // walks the wrong way.
    ASSERT_NE(pictureOrder, memoryOrder) << "the frame must tell the orders apart";
    ASSERT_NE(pictureOrder, columnOrder) << "the frame must tell the orders apart";
    EXPECT_EQ(bitsOf(tallyRegionHuePlain(frame.buffer(), frame.whole()).sum), bitsOf(pictureOrder));
    EXPECT_EQ(bitsOf(tallyRegionHue(frame.buffer(), frame.whole()).sum), bitsOf(pictureOrder));
}

// Regions from a damaged settings file are never read outside the frame.
TEST(HueRegion, RegionOutsideTheFrameIsNotRead) {
    const Frame frame = randomFrame(20, 10, 4);
    const InspectionRegion outside[] = {{-1, 0, 5, 5}, {0, -1, 5, 5}, {16, 0, 5, 5}, {0, 6, 5, 5}, {kMax, 0, 1, 1},
                                        {0, kMax, 1, 1}, {1, 0, kMax, 1}, {0, 1, 1, kMax}, {kMin, kMin, 1, 1}};
    for (const InspectionRegion& region : outside) {
        EXPECT_EQ(tallyRegionHue(frame.buffer(), region).count, 0) << region;
        EXPECT_EQ(tallyRegionHuePlain(frame.buffer(), region).count, 0) << region;
        EXPECT_EQ(tallyRegionHueBySpans(frame.buffer(), region).count, 0) << region;
        EXPECT_EQ(measureRegion(frame.buffer(), region).tally.count, 0) << region;
        EXPECT_EQ(measureRegion(frame.buffer(), region).brightness, 0.0) << region;
        std::vector<std::uint16_t> untouched(4, 7);
        regionPassHues(frame.buffer(), region, untouched.data());
        EXPECT_EQ(untouched, std::vector<std::uint16_t>(4, 7)) << region;
    }
}

struct TallyMeanCase {
    HueTally tally;
    float mean;
    std::int32_t stored;
};

TEST(HueMeans, FromTally) {
    // Covers halves going to the even neighbour both ways, 30.5 to 30 and 31.5 to 32, and ordinary
    // rounding, 1/3 to 0 and 2/3 to 1. The thirds are divided in double and then narrowed, which
    // is the result the float mean must match bit for bit.
    const TallyMeanCase cases[] = {
        {{3050.0f, 100}, 30.5f, 30},
        {{3150.0f, 100}, 31.5f, 32},
        {{3250.0f, 100}, 32.5f, 32},
        {{18000.0f, 100}, 180.0f, 180},
        {{34554872.0f, 307200}, 112.48330688476562f, 112},
        {{1.0f, 3}, static_cast<float>(1.0 / 3.0), 0},
        {{2.0f, 3}, static_cast<float>(2.0 / 3.0), 1},
        {{360.0f, 1}, 360.0f, 360},
        {{0.0f, 5}, 0.0f, 0},
    };
    for (const TallyMeanCase& c : cases) {
        SCOPED_TRACE(::testing::Message() << "sum " << c.tally.sum << ", count " << c.tally.count);
        EXPECT_EQ(bitsOf(meanOfTally(c.tally)), bitsOf(c.mean));
        EXPECT_EQ(roundedMeanOfTally(c.tally), c.stored);
    }
}

TEST(HueMeans, StoredMeanIsNotTakenThroughTheFloat) {
    // (2^23 + 1) / (2^24 + 1) is 1/2 plus less than half a float step: the
    // float mean is exactly 0.5, which would store 0; the double stores 1.
    const HueTally tally{8388609.0f, 16777217};
    ASSERT_EQ(meanOfTally(tally), 0.5f);
    EXPECT_EQ(roundedMeanOfTally(tally), 1);
}

TEST(HueMeans, EmptyTally) {
    // A count of 0 gives NaN as the mean to judge but 0 as the value to store, since an integer
    // has no NaN.
    EXPECT_TRUE(std::isnan(meanOfTally(HueTally{0.0f, 0})));
    EXPECT_EQ(roundedMeanOfTally(HueTally{0.0f, 0}), 0);
}

// --- Judgement and percentage ------------------------------------------------------

TEST(HueJudgement, BandIsModelPlusMinusTolerance) {
    struct Case {
        std::int32_t model, tolerance, low, high;
    };
    // The bounds are plain numbers and do not go round the circle: 5 +- 10 starts at -5, not 355,
    // and 355 +- 10 ends at 365, not 5.
    const Case cases[] = {
        {30, 10, 20, 40},
        {5, 10, -5, 15},
        {355, 10, 345, 365},
        {0, 0, 0, 0},
        {113, 50, 63, 163},
        // Settings files can hold anything; the band saturates instead of wrapping.
        {kMax, 10, kMax - 10, kMax},
        {kMin, 10, kMin, kMin + 10},
        {0, kMax, -kMax, kMax},
    };
    for (const Case& c : cases) {
        const JudgementBand band = makeJudgementBand(c.model, c.tolerance);
        EXPECT_EQ(band.low, c.low) << c.model << " +- " << c.tolerance;
        EXPECT_EQ(band.high, c.high) << c.model << " +- " << c.tolerance;
    }
}

TEST(HueJudgement, Verdicts) {
    struct Case {
        std::int32_t model, tolerance;
        float mean;
        Verdict verdict;
        const char* what;
    };
    const float inf = std::numeric_limits<float>::infinity();
    // Both bounds belong to the band. nextafter gives the closest float on the other side, so even
    // the smallest step past a bound must be Ng. Hue 359 against 5 +- 10 is Ng although the two
    // are only 6 degrees apart on the circle. NaN fails every comparison, so the verdict has to be
    // Ok only when the mean is shown to be inside.
    const Case cases[] = {
        {30, 10, 20.0f, Verdict::Ok, "low bound itself"},
        {30, 10, 40.0f, Verdict::Ok, "high bound itself"},
        {30, 10, 30.0f, Verdict::Ok, "model hue"},
        {30, 10, 19.99f, Verdict::Ng, "just below"},
        {30, 10, 40.01f, Verdict::Ng, "just above"},
        {30, 10, std::nextafter(20.0f, 0.0f), Verdict::Ng, "one float below the low bound"},
        {30, 10, std::nextafter(40.0f, inf), Verdict::Ng, "one float above the high bound"},
        {30, 0, 30.0f, Verdict::Ok, "tolerance 0, equal"},
        {30, 0, std::nextafter(30.0f, 0.0f), Verdict::Ng, "tolerance 0, one float below"},
        {30, 0, std::nextafter(30.0f, inf), Verdict::Ng, "tolerance 0, one float above"},
        {5, 10, 359.0f, Verdict::Ng, "no wrap at the seam"},
        {5, 10, -5.0f, Verdict::Ok, "band below 0 is a plain interval"},
        {5, 10, 15.0f, Verdict::Ok, "band -5 to 15, high end"},
        {355, 10, 3.0f, Verdict::Ng, "no wrap past 360"},
        {112, 0, 112.48330688476562f, Verdict::Ng, "640 x 480 red against its own stored mean"},
        {30, 10, kNaN, Verdict::Ng, "not a number"},
        {30, 10, inf, Verdict::Ng, "infinite"},
        // Bounds beyond float precision are compared exactly, in double.
        {16777217, 0, 16777216.0f, Verdict::Ng, "2^24 + 1 against the float 2^24"},
        {16777216, 0, 16777216.0f, Verdict::Ok, "2^24 against itself"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(judgeHue(c.mean, makeJudgementBand(c.model, c.tolerance)), c.verdict)
            << c.what << ": mean " << c.mean << ", model " << c.model << " +- " << c.tolerance;
}

TEST(HueJudgement, Percentages) {
    struct Case {
        float mean;
        std::int32_t model;
        std::int32_t percent;
    };
    // The percentage is 100 * mean / model, rounded with halves to even: 29.5 / 30 is 98.33 and
    // gives 98, 12.5 gives 12 and 37.5 gives 38. It is not limited to 100, and a negative model
    // gives a negative result.
    const Case cases[] = {
        {30.0f, 30, 100},
        {29.5f, 30, 98},
        {112.48330688476562f, 113, 100},
        {0.125f, 1, 12},  // 12.5: ties to even
        {0.375f, 1, 38},  // 37.5
        {0.0f, 30, 0},
        {360.0f, 1, 36000},
        {30.0f, -30, -100},
        {180.0f, 359, 50},
    };
    for (const Case& c : cases) {
        // An improbable starting value, so a call that returns true without writing a result is
        // noticed.
        std::int32_t percent = -12345;
        EXPECT_TRUE(hueRatioPercent(c.mean, c.model, percent)) << c.mean << " / " << c.model;
        EXPECT_EQ(percent, c.percent) << c.mean << " / " << c.model;
    }
}

TEST(HueJudgement, PercentageWithoutAValue) {
    struct Case {
        float mean;
        std::int32_t model;
        const char* what;
    };
    // No percentage exists when the model is 0, when the mean is not finite, or when the result
    // does not fit the 32-bit output. Each of these returns false and leaves percent alone.
    const Case cases[] = {
        {30.0f, 0, "model hue 0 (a black model)"},
        {0.0f, 0, "0 / 0"},
        {kNaN, 30, "mean not a number"},
        {std::numeric_limits<float>::infinity(), 30, "infinite mean"},
        {3.0e38f, 1, "beyond 32 bits"},
    };
    for (const Case& c : cases) {
        std::int32_t percent = 4321;
        EXPECT_FALSE(hueRatioPercent(c.mean, c.model, percent)) << c.what;
        EXPECT_EQ(percent, 4321) << c.what;
    }
}

TEST(HueRegionInside, Cases) {
    struct Case {
        InspectionRegion region;
        bool inside;
    };
    // A region may end exactly at the frame's edge: 630 + 10 = 640 is inside, 631 + 10 = 641 is
    // not. A width or height of 0 or less is never inside. In {kMax, 0, 1, 1} a 32-bit left +
    // width would wrap to a negative number and look small enough.
    const Case cases[] = {
        {{0, 0, 640, 480}, true},
        {{10, 10, 60, 60}, true},
        {{639, 479, 1, 1}, true},
        {{0, 0, 1, 1}, true},
        {{630, 470, 10, 10}, true},
        {{631, 470, 10, 10}, false},
        {{630, 471, 10, 10}, false},
        {{-1, 0, 10, 10}, false},
        {{0, -1, 10, 10}, false},
        {{0, 0, 0, 10}, false},
        {{0, 0, 10, 0}, false},
        {{0, 0, -10, 10}, false},
        {{0, 0, 641, 10}, false},
        {{kMax, 0, 1, 1}, false},
        {{1, 0, kMax, 1}, false},  // left + width overflows 32 bits
        {{0, 1, 1, kMax}, false},
        {{kMax, kMax, kMax, kMax}, false},
    };
    for (const Case& c : cases) EXPECT_EQ(regionInsideFrame(c.region, 640, 480), c.inside) << c.region;
    // A frame without pixels holds no region, not even the smallest.
    EXPECT_FALSE(regionInsideFrame(InspectionRegion{0, 0, 1, 1}, 0, 0));
}

// --- The fast path, kernel by kernel -------------------------------------------

class HueByKernel : public ::testing::TestWithParam<HueKernel> {
protected:
    // Runs before each test body. A skip here also keeps the body from running, so a kernel the
    // CPU lacks shows up as skipped and not as passed under another kernel.
    void SetUp() override {
        if (!forceHueKernel(GetParam())) GTEST_SKIP() << "this CPU lacks the kernel";
    }
    // The forced kernel and the guard margin outlive a single test. Without this reset a later
    // test would run with whatever the last one chose, for instance the 0.3 margin set further
    // down.
    void TearDown() override {
        resetHueKernel();
        setHueGuardMarginForTesting(0.0);
    }
};

// gtest builds the test names from these strings, which must be unique and made of letters, digits
// or underscores.
std::string kernelName(const ::testing::TestParamInfo<HueKernel>& info) {
    switch (info.param) {
        case HueKernel::Baseline: return "Baseline";
        case HueKernel::Avx2: return "Avx2";
        case HueKernel::Avx512: return "Avx512";
    }
    return "Unknown";
}

INSTANTIATE_TEST_SUITE_P(HueKernels, HueByKernel,
                         ::testing::Values(HueKernel::Baseline, HueKernel::Avx2, HueKernel::Avx512), kernelName);

TEST_P(HueByKernel, DefinedColours) {
    // Confirms that the kernel under test is the one in use, as otherwise three runs could all
    // exercise the same code.
    ASSERT_EQ(activeHueKernel(), GetParam());
    for (const ColourCase& c : kDefinedColours)
        EXPECT_EQ(pixelHue(c.colour.red, c.colour.green, c.colour.blue), c.hue) << c.what << " " << c.colour;
}

// Every colour, so the Windows build cannot differ from the plain definition
// (or, through the table, from the Linux build) anywhere. The guard never has
// to fall back: each hue comes from the approximation itself.
TEST_P(HueByKernel, TableOfEveryColourMatchesPlain) {
    const std::vector<std::uint16_t>& plain = plainTable();
    // No hue reaches 0xFFFF, so an entry that writeHueTable leaves unwritten shows up as a
    // mismatch.
    std::vector<std::uint16_t> table(kColours, 0xFFFF);
    // The counter keeps running across tests, so only its change during this call says anything.
    const std::uint64_t fallbacksBefore = hueExactFallbackCount();
    writeHueTable(table.data());
    EXPECT_EQ(hueExactFallbackCount(), fallbacksBefore);
    int reported = 0;
    for (int c = 0; c < kColours; ++c) {
        // Every mismatch is counted, but only the first ten are printed; a broken kernel could
        // otherwise produce millions of messages. The order of the two conditions matters, since
        // the increment must happen for mismatches alone.
        if (table[c] != plain[c] && ++reported <= 10)
            ADD_FAILURE() << "colour " << Rgb{c & 255, (c >> 8) & 255, c >> 16} << ": table " << table[c] << ", plain "
                          << plain[c];
    }
    EXPECT_EQ(reported, 0) << "colours that differ";
}

TEST_P(HueByKernel, PixelHueOfEveryColourMatchesPlain) {
    const std::vector<std::uint16_t>& plain = plainTable();
    int reported = 0;
    for (int c = 0; c < kColours; ++c) {
        // Goes through the single-pixel function, where the test above checks the whole-table one,
        // so both entry points are held to the same plain table.
        const std::int32_t h = pixelHue(c & 255, (c >> 8) & 255, c >> 16);
        if (h != plain[c] && ++reported <= 10)
            ADD_FAILURE() << "colour " << Rgb{c & 255, (c >> 8) & 255, c >> 16} << ": " << h << ", plain " << plain[c];
    }
    EXPECT_EQ(reported, 0) << "colours that differ";
}

// Sums past 2^24 (and 2^25, 2^26...) round at every odd step; the fast tally
// must make exactly the same roundings.
TEST_P(HueByKernel, LargeRandomRegionsMatchPlainBitForBit) {
    struct Case {
        std::int32_t frameWidth, frameHeight;
        InspectionRegion region;
        std::uint32_t seed;
    };
    const Case cases[] = {
        {640, 480, {0, 0, 640, 480}, 1},
        {640, 480, {0, 0, 640, 480}, 2},
        {640, 480, {0, 0, 640, 480}, 3},
        {640, 480, {1, 1, 638, 478}, 4},
        {640, 480, {13, 7, 601, 455}, 5},
        {523, 480, {3, 0, 517, 480}, 6},
        {1280, 1024, {0, 0, 1280, 1024}, 7},  // wider than the camera allows: sum passes 2^27
        {300, 4000, {0, 0, 300, 4000}, 8},    // taller
        {300, 4000, {17, 100, 283, 3899}, 9},
    };
    for (const Case& c : cases) {
        const Frame frame = randomFrame(c.frameWidth, c.frameHeight, c.seed);
        ASSERT_GT(tallyRegionHuePlain(frame.buffer(), c.region).sum, 16777216.0f) << "case must pass 2^24";
        expectSameMeasure(frame, c.region);
    }
}

// Widths that leave vector tails of every length, at offsets that misalign them.
TEST_P(HueByKernel, OddWidthsAndOffsets) {
    const Frame frame = randomFrame(600, 9, 21);
    const std::int32_t widths[] = {1,  2,  3,  4,  5,  6,   7,   8,   9,   10,  11,  12,  13,  15,  16, 17,
                                   23, 31, 33, 63, 65, 127, 255, 256, 257, 300, 511, 512, 513, 590, 593};
    for (std::int32_t width : widths)
        for (std::int32_t left : {0, 1, 3, 7})
            for (std::int32_t height : {1, 2, 9})
                if (left + width <= frame.width)
                    expectSameMeasure(frame, InspectionRegion{left, 9 - height, width, height});
    // And tails once the sum is in float mode: a wide first part, then odd rows.
    Frame big = randomFrame(777, 500, 22);
    for (std::int32_t width : {1, 3, 5, 7, 9, 255, 257, 513, 769})
        for (std::int32_t left : {0, 1, 5}) expectSameMeasure(big, InspectionRegion{left, 0, width, 500});
}

TEST_P(HueByKernel, RegionsTouchingEveryEdge) {
    const Frame frame = randomFrame(97, 61, 31);
    const InspectionRegion regions[] = {
        {0, 0, 97, 61}, {0, 0, 1, 61},  {96, 0, 1, 61},  {0, 0, 97, 1},  {0, 60, 97, 1}, {0, 0, 1, 1},
        {96, 0, 1, 1},  {0, 60, 1, 1},  {96, 60, 1, 1},  {50, 30, 47, 31}, {0, 30, 40, 31}, {40, 0, 57, 20},
    };
    for (const InspectionRegion& region : regions) expectSameMeasure(frame, region);
    // The last pixel of the frame's memory is the bottom-right of the picture's
    // top row; reading a byte past it would show under a sanitizer or guard page.
    const Frame big = randomFrame(640, 480, 32);
    expectSameMeasure(big, InspectionRegion{639, 0, 1, 1});
    expectSameMeasure(big, InspectionRegion{0, 0, 640, 1});
    expectSameMeasure(big, InspectionRegion{600, 0, 40, 2});
    expectSameMeasure(big, InspectionRegion{0, 479, 640, 1});
}

// One-colour spans take a short cut; they must round like any others, on
// either side of 2^24 and where the switch to float additions falls in them.
TEST_P(HueByKernel, FlatAndPartlyFlatFrames) {
    const Rgb colours[] = {{255, 0, 0},     {38, 0, 255},    {42, 0, 255}, {128, 128, 128},
                           {0, 0, 0},       {255, 255, 255}, {0, 173, 162}, {33, 0, 255}};
    for (const Rgb& c : colours) {
        SCOPED_TRACE(::testing::Message() << "colour " << c);
        const Frame flat = uniformFrame(640, 480, c);
        expectSameMeasure(flat, flat.whole());
        expectSameMeasure(flat, InspectionRegion{5, 5, 257, 470});
        expectSameMeasure(flat, InspectionRegion{0, 0, 1, 480});
    }
    // Rows flat on the left, noise on the right; then alternating flat and
    // noisy rows, so spans of both kinds meet the switch to float additions.
    Frame mixed = randomFrame(640, 480, 41);
    for (std::int32_t y = 0; y < 480; ++y)
        for (std::int32_t x = 0; x < 300; ++x) mixed.set(x, y, Rgb{200, 120, 40});
    expectSameMeasure(mixed, mixed.whole());
    Frame striped = randomFrame(640, 480, 42);
    for (std::int32_t y = 0; y < 480; y += 2)
        for (std::int32_t x = 0; x < 640; ++x) striped.set(x, y, y % 4 ? Rgb{38, 0, 255} : Rgb{255, 0, 0});
    for (std::int32_t top = 0; top < 4; ++top) expectSameMeasure(striped, InspectionRegion{0, top, 640, 476});
    // Flat except for one pixel at the end of a span.
    Frame nearlyFlat = uniformFrame(640, 480, Rgb{255, 0, 0});
    nearlyFlat.set(255, 300, Rgb{0, 0, 255});
    nearlyFlat.set(639, 479, Rgb{0, 255, 0});
    expectSameMeasure(nearlyFlat, nearlyFlat.whole());
}

// A few colours only, as in a real picture of a part, some close to the seam.
TEST_P(HueByKernel, FramesOfAFewColours) {
    const Rgb palette[] = {{42, 0, 255}, {45, 0, 255}, {33, 0, 255}, {38, 0, 255}, {0, 0, 0}, {1, 1, 1}, {0, 173, 162}};
    for (std::uint32_t seed : {51u, 52u}) {
        Frame frame(640, 480);
        std::mt19937 rng(seed);
        for (std::int32_t y = 0; y < 480; ++y)
            for (std::int32_t x = 0; x < 640; ++x) frame.set(x, y, palette[(rng() >> 24) % 7]);
        expectSameMeasure(frame, frame.whole());
        expectSameMeasure(frame, InspectionRegion{100, 50, 333, 401});
    }
}

// With a margin this wide most pixels go to the plain form; the result must
// not change, so the fallback and its bookkeeping are right too.
TEST_P(HueByKernel, WideGuardMarginFallsBackWithoutChangingResults) {
    setHueGuardMarginForTesting(0.3);
    const std::uint64_t before = hueExactFallbackCount();
    const Frame frame = randomFrame(640, 480, 61);
    for (const InspectionRegion& region : {frame.whole(), InspectionRegion{3, 3, 515, 300}}) {
        const HueTally plain = tallyRegionHuePlain(frame.buffer(), region);
        const HueTally spans = tallyRegionHueBySpans(frame.buffer(), region);
        EXPECT_EQ(bitsOf(spans.sum), bitsOf(plain.sum)) << region;
        EXPECT_EQ(spans.count, plain.count) << region;
    }
    const std::uint64_t afterTally = hueExactFallbackCount();
    EXPECT_GT(afterTally - before, 100000u);

    std::vector<std::uint16_t> table(kColours);
    writeHueTable(table.data());
    EXPECT_GT(hueExactFallbackCount() - afterTally, 5000000u);
    EXPECT_TRUE(table == plainTable());
    for (const ColourCase& c : kDefinedColours)
        EXPECT_EQ(pixelHue(c.colour.red, c.colour.green, c.colour.blue), c.hue) << c.what;
}

// --- The region pass -------------------------------------------------------------

// Every colour through the pass's own table and kernels (a 256 x 256 frame
// per blue), hue by hue against the plain definition: once with every pixel
// in the vector loop, once shifted by a column so that each colour sits in
// another lane and the last 15 of each row take the one-pixel path.
TEST_P(HueByKernel, RegionPassHueOfEveryColourMatchesPlain) {
    const std::vector<std::uint16_t>& plain = plainTable();
    Frame frame(256, 256);
    std::vector<std::uint16_t> hues(65536);
    int reported = 0;
    for (int blue = 0; blue < 256; ++blue) {
        for (std::int32_t y = 0; y < 256; ++y)
            for (std::int32_t x = 0; x < 256; ++x) frame.set(x, y, Rgb{x, y, blue});
        for (std::int32_t left : {0, 1}) {
            std::fill(hues.begin(), hues.end(), 0xFFFF);
            regionPassHues(frame.buffer(), InspectionRegion{left, 0, 256 - left, 256}, hues.data());
            for (int i = 0; i < 256 * (256 - left); ++i) {
                const int red = i % (256 - left) + left, green = i / (256 - left);
                const std::uint16_t expected = plain[red + 256 * green + 65536 * blue];
                if (hues[i] != expected && ++reported <= 10)
                    ADD_FAILURE() << "colour " << Rgb{red, green, blue} << " at column " << red << ": " << hues[i]
                                  << ", plain " << expected;
            }
        }
    }
    EXPECT_EQ(reported, 0) << "colours that differ";
}

// Past 2^24 each float addition rounds. Hue sequences made to meet every
// case of it: ties at each float step (hues an odd multiple of half a step),
// runs of one tie, ties among non-ties, words that end in another binade;
// each after a lead-in of hue 360 that brings the sum just below a power of
// two, and shifted by a few pixels so that the words fall elsewhere.
TEST_P(HueByKernel, RoundingPastTwoTo24MatchesPlain) {
    struct Pattern {
        const char* what;
        int id;
    };
    const Pattern patterns[] = {
        {"random hues", 0},
        {"odd hues: a tie at every addition with a step of 2", 1},
        {"2 mod 4: ties at a step of 4", 2},
        {"4 mod 8: ties at a step of 8", 3},
        {"8 mod 16: ties at a step of 16", 4},
        {"runs of one odd hue", 5},
        {"a few ties among hues that round to 0", 6},
        {"0 and 360 only", 7},
        {"ties and non-ties in turn", 8},
    };
    const auto sequence = [](int id, std::uint32_t seed, std::int64_t lead) {
        return [id, lead, rng = std::mt19937(seed), run = 0, runHue = 1](std::int64_t i) mutable -> int {
            if (i < lead) return 360;
            switch (id) {
                case 1: return static_cast<int>(2 * (rng() % 180) + 1);
                case 2: return static_cast<int>(4 * (rng() % 90) + 2);
                case 3: return static_cast<int>(8 * (rng() % 45) + 4);
                case 4: return static_cast<int>(16 * (rng() % 22) + 8);
                case 5:
                    if (run-- <= 0) {
                        run = static_cast<int>(rng() % 300);
                        runHue = static_cast<int>(2 * (rng() % 180) + 1);
                    }
                    return runHue;
                case 6: return rng() % 8 ? static_cast<int>(rng() % 3) * 2 : 1;
                case 7: return rng() % 2 ? 360 : 0;
                case 8: return i % 2 ? static_cast<int>(2 * (rng() % 181)) : static_cast<int>(2 * (rng() % 180) + 1);
                default: return static_cast<int>(rng() % 361);
            }
        };
    };
    // Sums of the lead-ins: 0, just below 2^24, 2^25 and 2^26.
    const std::int64_t leads[] = {0, 46600, 93200, 186400};
    std::uint32_t seed = 100;
    for (const Pattern& pattern : patterns) {
        for (std::int64_t lead : leads) {
            SCOPED_TRACE(::testing::Message() << pattern.what << ", lead-in " << lead);
            const Frame frame = frameOfHues(640, 480, sequence(pattern.id, ++seed, lead));
            expectSameTallies(frame, frame.whole());
            expectSameTallies(frame, InspectionRegion{3, 1, 637, 479});
        }
    }
    // Larger than the camera allows: through 2^27 and 2^28, steps of 16 and 32.
    for (int id : {0, 4, 5}) {
        for (std::int64_t lead : {372000, 744000}) {
            SCOPED_TRACE(::testing::Message() << "1280 x 1024, pattern " << id << ", lead-in " << lead);
            const Frame frame = frameOfHues(1280, 1024, sequence(id, ++seed, lead));
            expectSameTallies(frame, frame.whole());
            expectSameTallies(frame, InspectionRegion{5, 0, 1270, 1024});
        }
    }
}

// The frames of tests/data (the files the program and quorlin-probe take).
TEST_P(HueByKernel, TestDataFramesMatchPlain) {
    int frames = 0;
    for (std::size_t i = 0; i < kTestDataFileCount; ++i) {
        const TestDataFile& file = kTestDataFiles[i];
        FrameImage image;
        std::string error;
        if (!decodeBmp24(std::string(reinterpret_cast<const char*>(file.bytes), file.size), image, error)) continue;
        SCOPED_TRACE(file.name);
        ++frames;
        Frame frame(image.width, image.height);
        frame.bytes = image.pixels;
        expectSameMeasure(frame, frame.whole());
        expectSameMeasure(frame, InspectionRegion{1, 1, image.width - 2, image.height - 2});
        expectSameMeasure(frame, InspectionRegion{image.width / 2, 0, image.width - image.width / 2, image.height / 2});
    }
    EXPECT_GE(frames, 4) << "frames decoded from tests/data";
}

TEST_P(HueByKernel, CameraFramesMatchPlain) {
    for (std::uint32_t seed : {1u, 2u}) {
        const Frame frame = cameraFrame(640, 480, seed);
        expectSameMeasure(frame, frame.whole());
        expectSameMeasure(frame, InspectionRegion{200, 150, 240, 180});  // the cap alone
        expectSameMeasure(frame, InspectionRegion{10, 10, 60, 60});      // the belt, the default region
    }
}

TEST_P(HueByKernel, DefinedFigures) {
    const auto spreadOf = [](double hueApart) {
        // Two hues in equal numbers: the resultant is cos of half the angle between them.
        return std::sqrt(-2.0 * std::log(std::fabs(std::cos(hueApart * kRadiansPerHue / 2)))) / kRadiansPerHue;
    };
    struct Case {
        const char* what;
        Frame frame;
        double spread, brightness, chroma, clipped;
    };
    const auto halves = [](Rgb a, Rgb b) {
        Frame f(10, 10);
        for (std::int32_t y = 0; y < 10; ++y)
            for (std::int32_t x = 0; x < 10; ++x) f.set(x, y, (x + y) % 2 ? a : b);
        return f;
    };
    const Case cases[] = {
        {"white", uniformFrame(20, 10, {255, 255, 255}), 0, 255, 0, 1},
        {"black", uniformFrame(20, 10, {0, 0, 0}), 0, 0, 0, 1},
        {"grey", uniformFrame(20, 10, {128, 128, 128}), 0, 128, 0, 0},
        {"red", uniformFrame(20, 10, {255, 0, 0}), 0, 76.5, 255, 1},
        {"orange-brown", uniformFrame(33, 7, {200, 120, 40}), 0, 135.2, 160, 0},
        {"red and green (hues 113 and 225)", halves({255, 0, 0}, {0, 255, 0}), spreadOf(112), 113.475, 255, 1},
        {"black and grey (hues 0 and 90)", halves({0, 0, 0}, {128, 128, 128}), spreadOf(90), 64, 0, 0.5},
        {"hues 1 and 359: close across the seam", halves({45, 0, 255}, {33, 0, 255}), spreadOf(358), 39.75, 255,
         2.0 / 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const RegionFigures f = measureRegion(c.frame.buffer(), c.frame.whole());
        EXPECT_TRUE(spreadsAgree(f.hueSpread, c.spread, 64 * 0x1p-53));
        EXPECT_EQ(f.brightness, c.brightness);
        EXPECT_EQ(f.chroma, c.chroma);
        EXPECT_EQ(f.clippedShare, c.clipped);
        expectSameMeasure(c.frame, c.frame.whole());
    }
}

// From 2^33 on the float step is 1024 and no hue (at most 360) moves the sum:
// additions past it must change nothing, whatever the hues.
TEST(HueRegionPass, SumStopsGrowingAtTwoTo33) {
    Frame frame(4096, 6144);
    for (std::int32_t y = 0; y < 6144; ++y)
        for (std::int32_t x = 0; x < 4096; ++x) frame.set(x, y, Rgb{38, 0, 255});  // hue 360
    std::mt19937 rng(7);
    for (std::int32_t y = 5800; y < 6144; ++y)
        for (std::int32_t x = 0; x < 4096; ++x) frame.set(x, y, colourOfHue()[rng() % 361]);
    const HueTally plain = tallyRegionHuePlain(frame.buffer(), frame.whole());
    ASSERT_GE(plain.sum, 8589934592.0f);
    for (HueKernel kernel : {HueKernel::Baseline, HueKernel::Avx2, HueKernel::Avx512}) {
        if (!forceHueKernel(kernel)) continue;
        SCOPED_TRACE(::testing::Message() << "kernel " << static_cast<int>(kernel));
        EXPECT_EQ(bitsOf(tallyRegionHue(frame.buffer(), frame.whole()).sum), bitsOf(plain.sum));
        EXPECT_EQ(bitsOf(measureRegion(frame.buffer(), frame.whole()).tally.sum), bitsOf(plain.sum));
    }
    resetHueKernel();
}

// Figures of two frames as the Linux build gives them, bit for bit: every
// kernel and the Windows builds (these tests under Wine) must give the same.
// Integer sums, IEEE arithmetic and no C runtime's sin or log allow it.
TEST(HueRegionPass, SameBitsOnEveryBuildAndKernel) {
    struct Golden {
        const char* what;
        Frame frame;
        std::uint32_t sum;
        std::uint64_t spread, brightness, chroma, clipped;
    };
    const Golden golden[] = {
        {"camera", cameraFrame(640, 480, 3), 0x4c990950u, 0x405601bb295ea628u, 0x40599a2326a39123u,
         0x40528a5555555555u, 0x3f77da740da740dau},
        {"random", randomFrame(640, 480, 4), 0x4c523416u, 0x406a4178aa9d2411u, 0x405fdc01126e978du,
         0x40600299eb851eb8u, 0x3f8059e26af37c05u},
    };
    for (const Golden& g : golden) {
        for (HueKernel kernel : {HueKernel::Baseline, HueKernel::Avx2, HueKernel::Avx512}) {
            if (!forceHueKernel(kernel)) continue;
            SCOPED_TRACE(::testing::Message() << g.what << ", kernel " << static_cast<int>(kernel));
            const RegionFigures f = measureRegion(g.frame.buffer(), g.frame.whole());
            EXPECT_EQ(bitsOf(f.tally.sum), g.sum);
            EXPECT_EQ(bitsOf(f.hueSpread), g.spread);
            EXPECT_EQ(bitsOf(f.brightness), g.brightness);
            EXPECT_EQ(bitsOf(f.chroma), g.chroma);
            EXPECT_EQ(bitsOf(f.clippedShare), g.clipped);
        }
    }
    resetHueKernel();
}

// The inspection cycle and the drift watch may measure at the same time: the
// pass keeps nothing between calls but the key table, built once.
TEST(HueRegionPass, ThreadsMeasuringAtOnceAgree) {
    const Frame camera = cameraFrame(640, 480, 5);
    const Frame noise = randomFrame(640, 480, 6);
    const RegionFigures alone[] = {measureRegion(camera.buffer(), camera.whole()),
                                   measureRegion(noise.buffer(), noise.whole())};
    std::vector<RegionFigures> results(16);
    std::vector<std::thread> threads;
    for (std::size_t t = 0; t < results.size(); ++t) {
        threads.emplace_back([&, t] {
            const Frame& frame = t % 2 ? noise : camera;
            for (int i = 0; i < 20; ++i) results[t] = measureRegion(frame.buffer(), frame.whole());
        });
    }
    for (std::thread& t : threads) t.join();
    for (std::size_t t = 0; t < results.size(); ++t) {
        const RegionFigures& want = alone[t % 2];
        EXPECT_EQ(bitsOf(results[t].tally.sum), bitsOf(want.tally.sum)) << "thread " << t;
        EXPECT_EQ(bitsOf(results[t].hueSpread), bitsOf(want.hueSpread)) << "thread " << t;
        EXPECT_EQ(bitsOf(results[t].brightness), bitsOf(want.brightness)) << "thread " << t;
    }
}

// The key table must not depend on which kernel or guard margin was in force
// when it was first needed.
TEST(HueRegionPass, KeyTableIsTheSameHoweverItIsBuilt) {
    const HueKeyTable& table = hueKeyTable();
    for (HueKernel kernel : {HueKernel::Baseline, HueKernel::Avx2, HueKernel::Avx512}) {
        if (!forceHueKernel(kernel)) continue;
        for (double margin : {0.0, 0.3}) {
            setHueGuardMarginForTesting(margin);
            const std::unique_ptr<HueKeyTable> fresh = buildHueKeyTable();
            EXPECT_EQ(std::memcmp(fresh->entry, table.entry, sizeof table.entry), 0)
                << "kernel " << static_cast<int>(kernel) << ", margin " << margin;
            EXPECT_EQ(fresh->mixed, table.mixed);
        }
    }
    setHueGuardMarginForTesting(0.0);
    resetHueKernel();
}

TEST(HueKernelChoice, WidestAvailableIsTheDefault) {
    resetHueKernel();
    EXPECT_TRUE(hueKernelAvailable(HueKernel::Baseline));
    // The checks go from narrow to wide and a later one overrides an earlier one, so the widest
    // kernel present remains.
    HueKernel widest = HueKernel::Baseline;
    if (hueKernelAvailable(HueKernel::Avx2)) widest = HueKernel::Avx2;
    if (hueKernelAvailable(HueKernel::Avx512)) widest = HueKernel::Avx512;
    EXPECT_EQ(activeHueKernel(), widest);

    EXPECT_TRUE(forceHueKernel(HueKernel::Baseline));
    EXPECT_EQ(activeHueKernel(), HueKernel::Baseline);
    for (HueKernel k : {HueKernel::Avx2, HueKernel::Avx512}) {
        // Forcing a kernel the CPU lacks returns false and leaves the current choice in place,
        // here Baseline.
        EXPECT_EQ(forceHueKernel(k), hueKernelAvailable(k));
        EXPECT_EQ(activeHueKernel(), hueKernelAvailable(k) ? k : HueKernel::Baseline);
        // Goes back to Baseline so that the next round's check of an unchanged choice starts from
        // a known kernel.
        forceHueKernel(HueKernel::Baseline);
    }
    // Dropping the forced choice must bring back the default found at the start, and it leaves no
    // forced kernel behind for other tests.
    resetHueKernel();
    EXPECT_EQ(activeHueKernel(), widest);
}

}  // namespace
