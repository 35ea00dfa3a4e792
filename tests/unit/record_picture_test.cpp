/*
 * Encodes generated frames as 24-bit BMP bytes, decodes them with the probe tool's reader and
 * requires the same pixels and a bit-identical mean hue, so that a stored picture measures exactly
 * as the live frame did. The frames come from a seeded generator, which makes a failure
 * repeatable. Header fields are also read straight from the bytes, which checks the encoder
 * without leaning on the decoder.
 */
#include "record/record_picture.h"

#include <cstring>

#include <gtest/gtest.h>

#include "tools/probe/bmp.h"

namespace {

std::vector<std::uint8_t> patternPixels(int width, int height, unsigned seed) {
    std::vector<std::uint8_t> pixels(std::size_t(width) * std::size_t(height) * 3);
    std::uint32_t x = seed * 2654435761u + 1;
    for (std::uint8_t& p : pixels) {
        x = x * 1664525u + 1013904223u;
        // The top byte is used because the low bits of a generator that wraps at 2^32 repeat after
        // a few steps.
        p = std::uint8_t(x >> 24);
    }
    return pixels;
}

std::uint32_t u32At(const std::string& b, std::size_t at) {
    std::uint32_t v = 0;
    // Little-endian, from the highest byte down: 36 00 00 00 gives 0x36, or 54. The cast stops a
    // negative char from spreading its sign bits.
    for (int i = 3; i >= 0; --i) v = v << 8 | std::uint8_t(b[at + i]);
    return v;
}

// Every width modulo 4 (row padding 0 to 3 bytes), a single row and a single column.
TEST(RecordPicture, ReadsBackAsTheSamePixelsAndTheSameMean) {
    const struct {
        int width, height;
    } sizes[] = {{1, 1}, {1, 9}, {9, 1}, {2, 3}, {3, 5}, {4, 4}, {7, 5}, {33, 17}, {640, 480}};
    for (const auto& size : sizes) {
        SCOPED_TRACE(std::to_string(size.width) + "x" + std::to_string(size.height));
        const std::vector<std::uint8_t> pixels = patternPixels(size.width, size.height, unsigned(size.width));
        const FrameBuffer frame{pixels.data(), size.width, size.height};
        const std::string bmp = encodeFrameBmp(frame);
        // Rows are padded to 4 bytes: width 3 has 9 pixel bytes, and (9 + 3) / 4 * 4 gives 12.
        const std::size_t stride = (std::size_t(size.width) * 3 + 3) / 4 * 4;
        EXPECT_EQ(bmp.size(), 54 + stride * std::size_t(size.height));
        EXPECT_EQ(u32At(bmp, 2), bmp.size());
        EXPECT_EQ(std::int32_t(u32At(bmp, 22)), size.height) << "bottom-up, as the frame";

        FrameImage back;
        std::string error;
        ASSERT_TRUE(decodeBmp24(bmp, back, error)) << error;
        ASSERT_EQ(back.width, size.width);
        ASSERT_EQ(back.height, size.height);
        ASSERT_EQ(back.pixels, pixels);

        const InspectionRegion whole{0, 0, size.width, size.height};
        const FrameBuffer decoded{back.pixels.data(), back.width, back.height};
        const float judged = regionMeanHue(frame, whole);
        const float measured = regionMeanHue(decoded, whole);
        EXPECT_EQ(std::memcmp(&judged, &measured, sizeof(float)), 0);
    }
}

TEST(RecordPicture, NothingForAFrameWithoutPixels) {
    const std::uint8_t one[3] = {1, 2, 3};
    EXPECT_TRUE(encodeFrameBmp(FrameBuffer{nullptr, 4, 4}).empty());
    EXPECT_TRUE(encodeFrameBmp(FrameBuffer{one, 0, 1}).empty());
    EXPECT_TRUE(encodeFrameBmp(FrameBuffer{one, 1, -1}).empty());
}

}  // namespace
