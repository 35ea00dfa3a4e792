// BMP decoding for quorlin-probe and the camera simulator. Everything read
// from the file is checked against the file's size before use.
#include "tools/probe/bmp.h"

#include <cstring>

namespace {

// Reads two bytes, low byte first. The cast to uint8_t matters where char is signed: without it a
// byte such as 0xFF would widen to a negative number and flood the upper bits. The caller must
// know that at + 1 lies inside b.
std::uint32_t u16At(const std::string& b, std::size_t at) {
    return std::uint32_t(std::uint8_t(b[at])) | std::uint32_t(std::uint8_t(b[at + 1])) << 8;
}

// Needs four readable bytes from at. The low half comes first, so 36 00 00 00 reads as 54.
std::uint32_t u32At(const std::string& b, std::size_t at) {
    return u16At(b, at) | u16At(b, at + 2) << 16;
}

void putU16(std::string& b, std::uint32_t v) {
    b.push_back(char(v & 0xFF));
    b.push_back(char((v >> 8) & 0xFF));
}

void putU32(std::string& b, std::uint32_t v) {
    putU16(b, v & 0xFFFF);
    putU16(b, v >> 16);
}

}  // namespace

// The checks run from the signature to the pixel data, each relying on the ones before it. image
// is not touched until all have passed, so on failure the caller's image keeps its old content.
bool decodeBmp24(const std::string& b, FrameImage& image, std::string& error) {
    const std::size_t fileHeaderSize = 14;
    // 18 bytes are the least that lets the header size at offset 14 be read.
    if (b.size() < fileHeaderSize + 4 || b[0] != 'B' || b[1] != 'M') {
        error = "not a BMP file (no 'BM' signature)";
        return false;
    }
    const std::uint32_t dataOffset = u32At(b, 10);
    const std::uint32_t infoSize = u32At(b, 14);
    // Tested before the general size check, which would also refuse 12 but with a less helpful
    // reason.
    if (infoSize == 12) {
        error = "OS/2 BMP header is not supported (need a Windows BITMAPINFOHEADER)";
        return false;
    }
    // 54 bytes cover every field read below. A longer info header is accepted, because its first
    // 40 bytes have the same layout.
    if (infoSize < 40 || b.size() < fileHeaderSize + 40) {
        error = "truncated or unknown BMP header (size " + std::to_string(infoSize) + ")";
        return false;
    }
    const std::int32_t width = std::int32_t(u32At(b, 18));
    const std::int32_t height = std::int32_t(u32At(b, 22));
    const std::uint32_t planes = u16At(b, 26);
    const std::uint32_t bitCount = u16At(b, 28);
    const std::uint32_t compression = u32At(b, 30);
    if (planes != 1) {
        error = "BMP has " + std::to_string(planes) + " planes (need 1)";
        return false;
    }
    if (bitCount != 24) {
        error = "BMP is " + std::to_string(bitCount) + "-bit (need 24-bit)";
        return false;
    }
    if (compression != 0) {
        error = "BMP is compressed (compression " + std::to_string(compression) + "; need uncompressed)";
        return false;
    }
    // A negative height means rows stored top-down. INT32_MIN is refused because its positive
    // counterpart does not fit the 32-bit height of the result.
    if (width <= 0 || height == 0 || height == INT32_MIN) {
        error = "BMP has an invalid size " + std::to_string(width) + " x " + std::to_string(height);
        return false;
    }
    const bool topDown = height < 0;
    const std::uint64_t rows = std::uint64_t(topDown ? -std::int64_t(height) : height);
    const std::uint64_t rowBytes = std::uint64_t(width) * 3;
    // File rows are padded to a multiple of 4 bytes: a width of 322 gives 966 bytes of pixels and
    // a stride of 968.
    const std::uint64_t stride = (rowBytes + 3) / 4 * 4;
    // The offset must be known to lie within the file before it is subtracted, or the unsigned
    // difference would wrap to a huge value. The stride is at least 4 here because width is
    // positive. Bytes after the last row are allowed.
    if (dataOffset < fileHeaderSize + infoSize || dataOffset > b.size() ||
        (b.size() - dataOffset) / stride < rows) {
        error = "BMP pixel data is truncated (" + std::to_string(width) + " x " +
                std::to_string(rows) + " needs " + std::to_string(stride * rows) + " bytes)";
        return false;
    }
    image.width = width;
    image.height = std::int32_t(rows);
    // Allocated only now, when the file is known to hold that many pixel bytes, so a false size in
    // the header cannot ask for more memory than the file justifies.
    image.pixels.resize(std::size_t(rowBytes * rows));
    for (std::uint64_t r = 0; r < rows; ++r) {
        // Output row r counts from the bottom of the picture.
        const std::uint64_t fileRow = topDown ? rows - 1 - r : r;
        // Copies the pixels without the row's padding. In a top-down file of 240 rows, output row
        // 0 comes from file row 239.
        std::memcpy(image.pixels.data() + r * rowBytes, b.data() + dataOffset + fileRow * stride,
                    std::size_t(rowBytes));
    }
    return true;
}

// Expects positive sizes, height * width * 3 bytes in pixels, and a total file size that fits 32
// bits. The height is written as positive, which marks the rows as bottom-up, so they can be
// copied in their present order and decodeBmp24 gives the same image back.
std::string encodeBmp24(const FrameImage& image) {
    const std::uint32_t rowBytes = std::uint32_t(image.width) * 3;
    const std::uint32_t stride = (rowBytes + 3) / 4 * 4;
    const std::uint32_t dataSize = stride * std::uint32_t(image.height);
    std::string b;
    b.reserve(54 + dataSize);
    b += "BM";
    // 54 is the 14-byte file header plus the 40-byte info header, and is also the offset of the
    // first pixel. The fields must be written in exactly this order, since their position alone
    // gives them meaning.
    putU32(b, 54 + dataSize);
    putU32(b, 0);
    putU32(b, 54);
    putU32(b, 40);
    putU32(b, std::uint32_t(image.width));
    putU32(b, std::uint32_t(image.height));
    putU16(b, 1);
    putU16(b, 24);
    putU32(b, 0);
    putU32(b, dataSize);
    putU32(b, 2835);
    putU32(b, 2835);
    putU32(b, 0);
    putU32(b, 0);
    for (std::int32_t r = 0; r < image.height; ++r) {
        b.append(reinterpret_cast<const char*>(image.pixels.data()) + std::size_t(r) * rowBytes, rowBytes);
        // Adds 0 to 3 zero bytes: none for a width of 320 (960 bytes), two for 322.
        b.append(stride - rowBytes, '\0');
    }
    return b;
}
