/*
 * Builds a complete BMP file in memory from a frame: the two headers, then the rows in the order
 * the frame holds them. Nothing is written to disk here, and an empty string means no picture.
 */
#include "record/record_picture.h"

#include <cstdint>
#include <cstring>

namespace {

// Low byte first, as BMP requires, whatever the machine's own byte order.
void putU16(char* at, std::uint32_t v) {
    at[0] = char(v & 0xFF);
    at[1] = char((v >> 8) & 0xFF);
}

void putU32(char* at, std::uint32_t v) {
    putU16(at, v & 0xFFFF);
    putU16(at + 2, v >> 16);
}

}  // namespace

std::string encodeFrameBmp(const FrameBuffer& frame) {
    if (frame.pixels == nullptr || frame.width <= 0 || frame.height <= 0) return std::string();
    const std::uint64_t rowBytes = std::uint64_t(frame.width) * 3;
    // Rounded up to a multiple of 4: a width of 5 gives 15 bytes of pixels and a stride of 16.
    const std::uint64_t stride = (rowBytes + 3) / 4 * 4;
    const std::uint64_t imageBytes = stride * std::uint64_t(frame.height);
    const std::uint32_t offset = 14 + 40;
    // The size fields are 32 bits; no camera frame comes near that.
    if (imageBytes + offset > 0xFFFFFFFFu) return std::string();
    // Zero-filled, so the row padding and the header fields not set below, such as compression (0,
    // none), are already right.
    std::string b(std::size_t(offset + imageBytes), '\0');
    char* h = &b[0];
    h[0] = 'B';
    h[1] = 'M';
    putU32(h + 2, std::uint32_t(b.size()));
    putU32(h + 10, offset);
    putU32(h + 14, 40);
    putU32(h + 18, std::uint32_t(frame.width));
    putU32(h + 22, std::uint32_t(frame.height));  // positive: bottom-up, as the frame is
    putU16(h + 26, 1);
    putU16(h + 28, 24);
    putU32(h + 34, std::uint32_t(imageBytes));
    putU32(h + 38, 2835);  // 72 dpi, as the paint programs write
    putU32(h + 42, 2835);
    for (std::int32_t r = 0; r < frame.height; ++r)
        std::memcpy(h + offset + stride * std::uint64_t(r), frame.pixels + rowBytes * std::uint64_t(r),
                    std::size_t(rowBytes));
    return b;
}
