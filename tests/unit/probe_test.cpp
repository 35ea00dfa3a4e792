// BMP reading for quorlin-probe: the repacked frame must be exactly the layout
// the program measures, and every malformed file must be refused, not read past.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <sstream>

#include "inspect/hue.h"
#include "tools/probe/bmp.h"
#include "tools/probe/probe.h"

namespace {

// A width x height picture whose pixel (x, y from the top) is (x, y, 7).
FrameImage gradient(int width, int height) {
    FrameImage img;
    img.width = width;
    img.height = height;
    // Rows are packed without padding, width * 3 bytes each, unlike in a BMP file.
    img.pixels.resize(std::size_t(width) * height * 3);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            // The bottom row comes first in memory, so picture row y lies at memory row height - 1
            // - y.
            std::uint8_t* p = &img.pixels[(std::size_t(height - 1 - y) * width + x) * 3];
            // Bytes are in blue, green, red order, so x ends up last. Every pixel differs from its
            // neighbours, which makes a shifted or swapped row show.
            p[0] = 7;
            p[1] = std::uint8_t(y);
            p[2] = std::uint8_t(x);
        }
    return img;
}

// Writes the low byte first, as BMP headers need, whatever the byte order of the machine.
void setU32(std::string& b, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = char((v >> (8 * i)) & 0xFF);
}

void setU16(std::string& b, std::size_t at, std::uint32_t v) {
    b[at] = char(v & 0xFF);
    b[at + 1] = char((v >> 8) & 0xFF);
}

// Same picture stored top-down: negative height, rows reversed.
std::string topDownOf(const FrameImage& img) {
    std::string b = encodeBmp24(img);
    // BMP rows are filled up to a multiple of 4 bytes: a width of 5 gives 15 bytes, stored as 16.
    const std::size_t stride = (std::size_t(img.width) * 3 + 3) / 4 * 4;
    // Pixel data starts after the 14-byte file header and the 40-byte info header.
    std::string data = b.substr(54);
    std::string flipped;
    // Whole rows move together with their padding, so only their order changes.
    for (int r = img.height - 1; r >= 0; --r) flipped += data.substr(std::size_t(r) * stride, stride);
    // The height field is at offset 22, and a negative value marks a top-down file.
    setU32(b, 22, std::uint32_t(-img.height));
    return b.substr(0, 54) + flipped;
}

}  // namespace

TEST(ProbeBmp, PaddedRowsAreRepackedWithoutGaps) {
    // The widths cover every amount of padding: 1 needs one byte, 2 needs two, 3 needs three and 4
    // none.
    for (int width : {1, 2, 3, 4, 5, 7, 64}) {
        const FrameImage img = gradient(width, 3);
        FrameImage back;
        std::string why;
        ASSERT_TRUE(decodeBmp24(encodeBmp24(img), back, why)) << why;
        EXPECT_EQ(back.width, width);
        EXPECT_EQ(back.height, 3);
        EXPECT_EQ(back.pixels, img.pixels) << "width " << width;
    }
}

TEST(ProbeBmp, TopDownFileGivesTheSameBottomUpFrame) {
    const FrameImage img = gradient(5, 4);
    FrameImage back;
    std::string why;
    ASSERT_TRUE(decodeBmp24(topDownOf(img), back, why)) << why;
    // The sign of the stored height marks only the row order; the decoded height is positive.
    EXPECT_EQ(back.height, 4);
    EXPECT_EQ(back.pixels, img.pixels);
    // The last row in memory is the top of the picture: pixel (2, 0) is (2, 0, 7).
    const std::uint8_t* top = &back.pixels[(std::size_t(3) * 5 + 2) * 3];
    EXPECT_EQ(top[2], 2);
    EXPECT_EQ(top[1], 0);
}

TEST(ProbeBmp, MalformedFilesAreRefusedWithAReason) {
    // Each variant below spoils this one valid file, in as few fields as possible, so the reason
    // given can only come from that change.
    const std::string good = encodeBmp24(gradient(4, 4));
    struct Case {
        const char* name;
        std::string bytes;
        const char* reason;
    };
    std::string notBm = good; notBm[0] = 'X';
    std::string bits32 = good; setU16(bits32, 28, 32);
    std::string bits8 = good; setU16(bits8, 28, 8);
    // Compression value 1 is 8-bit run-length encoding; 0 is plain pixels.
    std::string rle = good; setU32(rle, 30, 1);
    std::string planes = good; setU16(planes, 26, 2);
    // An info header size of 12 is the old OS/2 form, with its fields laid out differently.
    std::string os2 = good; setU32(os2, 14, 12);
    std::string zeroWidth = good; setU32(zeroWidth, 18, 0);
    std::string negWidth = good; setU32(negWidth, 18, std::uint32_t(-4));
    std::string zeroHeight = good; setU32(zeroHeight, 22, 0);
    // This is the most negative 32-bit number. It has no positive counterpart, so it can't simply
    // be negated like the height of a top-down file.
    std::string minHeight = good; setU32(minHeight, 22, 0x80000000u);
    // Rows of 6442450944 bytes times 2147483647 rows don't fit in a signed 64-bit number, so
    // comparing the size with the file length must not overflow.
    std::string huge = good; setU32(huge, 18, 0x7FFFFFFF); setU32(huge, 22, 0x7FFFFFFF);
    // Added in 32 bits, this offset plus the 48 pixel bytes would wrap round to 32 and seem to
    // fit.
    std::string offsetPastEnd = good; setU32(offsetPastEnd, 10, 0xFFFFFFF0u);
    // 20 + 48 = 68 is within the file's 102 bytes, so a test of the length alone would let header
    // bytes through as pixels.
    std::string offsetInHeader = good; setU32(offsetInHeader, 10, 20);
    const Case cases[] = {
        {"empty", "", "not a BMP"},
        {"no signature", notBm, "not a BMP"},
        {"header cut", good.substr(0, 30), "truncated"},
        {"pixels cut", good.substr(0, good.size() - 1), "truncated"},
        {"32-bit", bits32, "32-bit"},
        {"8-bit", bits8, "8-bit"},
        {"RLE", rle, "compressed"},
        {"two planes", planes, "planes"},
        {"OS/2 header", os2, "OS/2"},
        {"zero width", zeroWidth, "invalid size"},
        {"negative width", negWidth, "invalid size"},
        {"zero height", zeroHeight, "invalid size"},
        {"most negative height", minHeight, "invalid size"},
        {"huge size", huge, "truncated"},
        {"data offset past the end", offsetPastEnd, "truncated"},
        {"data offset inside the header", offsetInHeader, "truncated"},
    };
    for (const Case& c : cases) {
        FrameImage img;
        std::string why;
        EXPECT_FALSE(decodeBmp24(c.bytes, img, why)) << c.name;
        EXPECT_NE(why.find(c.reason), std::string::npos) << c.name << ": " << why;
    }
}

TEST(ProbeText, ShortestFloatTextReadsBackAsTheSameFloat) {
    // Uses as few digits as still lead back to the same float, so the tail of the exact value is
    // dropped.
    EXPECT_EQ(shortestFloatText(112.48330688476562f), "112.48331");
    EXPECT_EQ(shortestFloatText(113.0f), "113");
    EXPECT_EQ(shortestFloatText(0.1f), "0.1");
    EXPECT_EQ(shortestFloatText(std::nanf("")), "nan");
    // Values where short text easily goes wrong: a repeating fraction, a number just below 360, 2
    // to the power 24 and a very small one.
    for (float f : {1.0f / 3, 359.99997f, 16777216.0f, 1e-7f}) {
        EXPECT_EQ(std::stof(shortestFloatText(f)), f);
    }
}

TEST(ProbeCommands, ErrorsPrintOneLineAndNothingOnStdout) {
    // Each entry is refused on its arguments. 2147483648 is one more than a signed 32-bit number
    // holds, an '=' in a key would move the point where the line splits, and a line break in a
    // value would add a second setting to the file.
    const std::vector<std::vector<std::string>> bad = {
        {},
        {"hue", "1", "2"},
        {"hue", "-1", "0", "0"},
        {"hue", "0", "0", "2147483648"},
        {"measure", "x.bmp", "0", "0", "1"},
        {"measure", "x.bmp", "0", "0", "1", "1", "--repeat", "0"},
        {"setting", "get", "Left"},
        {"setting", "set", "Le=ft", "1", "--settings", "never-written.ini"},
        {"setting", "set", "Left", "1\r\nTop=5", "--settings", "never-written.ini"},
        {"hue-table"},
    };
    for (const auto& args : bad) {
        std::ostringstream out, err;
        EXPECT_EQ(probeMain(args, out, err), 2) << (args.empty() ? "" : args[0]);
        // A script that reads stdout must get nothing at all on an error, not half a result.
        EXPECT_EQ(out.str(), "");
        const std::string e = err.str();
        EXPECT_EQ(e.rfind("quorlin-probe: ", 0), 0u) << e;
    }
}

TEST(ProbeCommands, HuePrintsThePixelHue) {
    std::ostringstream out, err;
    EXPECT_EQ(probeMain({"hue", "255", "128", "0"}, out, err), 0);
    EXPECT_EQ(out.str(), "146\n");
}
