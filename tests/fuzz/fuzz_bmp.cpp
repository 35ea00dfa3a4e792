// The BMP reader on arbitrary file bytes: it never reads outside them (the
// byte after the last one is poisoned too), it accepts exactly the files a
// plain reading of the header rules accepts, the image then holds exactly
// width * height * 3 bytes taken from the right rows, and encoding and
// decoding again gives the same image. An image built from the input also
// survives encode, decode and a top-down rewrite of the encoded file. A
// decoded image is measured as "quorlin-probe measure" does, with a region
// taken from header bytes 38..53 (which the reader ignores) and the whole
// image: only inside the pixels, and a region not inside is refused.
#include <sanitizer/asan_interface.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "inspect/hue.h"
#include "tools/probe/bmp.h"

namespace {

using Wide = unsigned __int128;  // no product of two header fields overflows it

std::uint32_t le16(const std::uint8_t* p) {
    return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8;
}

std::uint32_t le32(const std::uint8_t* p) {
    return le16(p) | le16(p + 2) << 16;
}

// The accepted files: "BM", a Windows info header of at least 40 bytes, one
// plane, 24 bits, no compression, width > 0, height != 0 (negative: top-down),
// pixel data after the headers with every row padded to 4 bytes present.
bool plainDecode(const std::uint8_t* d, std::size_t n, FrameImage& image) {
    if (n < 54 || d[0] != 'B' || d[1] != 'M') return false;
    const std::uint32_t offset = le32(d + 10), info = le32(d + 14);
    const std::int32_t width = std::int32_t(le32(d + 18)), height = std::int32_t(le32(d + 22));
    if (info < 40 || le16(d + 26) != 1 || le16(d + 28) != 24 || le32(d + 30) != 0) return false;
    if (width <= 0 || height == 0 || height == INT32_MIN) return false;
    const Wide rows = height < 0 ? Wide(-std::int64_t(height)) : Wide(height);
    const Wide rowBytes = Wide(width) * 3;
    const Wide stride = (rowBytes + 3) / 4 * 4;
    if (offset < 14 + Wide(info) || Wide(offset) + stride * rows > n) return false;
    image.width = width;
    image.height = std::int32_t(rows);
    image.pixels.clear();
    for (Wide r = 0; r < rows; ++r) {
        const Wide fileRow = height < 0 ? rows - 1 - r : r;
        const std::uint8_t* row = d + std::size_t(offset + fileRow * stride);
        image.pixels.insert(image.pixels.end(), row, row + std::size_t(rowBytes));
    }
    return true;
}

bool sameImage(const FrameImage& a, const FrameImage& b) {
    return a.width == b.width && a.height == b.height && a.pixels == b.pixels;
}

// The file bytes in a string whose terminating zero is poisoned as well, so
// a read of data()[size()] is reported like any other read past the end.
struct GuardedBytes {
    std::string bytes;
    bool poisoned = false;
    GuardedBytes(const std::uint8_t* d, std::size_t n) : bytes(reinterpret_cast<const char*>(d), n) {
        if (bytes.capacity() == n && n > 15) {  // on the heap, allocated exactly
            ASAN_POISON_MEMORY_REGION(bytes.data() + n, 1);
            poisoned = true;
        }
    }
    ~GuardedBytes() {
        if (poisoned) ASAN_UNPOISON_MEMORY_REGION(bytes.data() + bytes.size(), 1);
    }
};

void checkRoundTrip(const FrameImage& image, const char* what) {
    const std::string encoded = encodeBmp24(image);
    const std::size_t stride = (std::size_t(image.width) * 3 + 3) / 4 * 4;
    FUZZ_CHECK(encoded.size() == 54 + stride * std::size_t(image.height), "%s: encoded %dx%d as %zu bytes", what,
               image.width, image.height, encoded.size());
    FrameImage again;
    std::string error;
    FUZZ_CHECK(decodeBmp24(encoded, again, error), "%s: own encoding refused: %s", what, error.c_str());
    FUZZ_CHECK(sameImage(again, image), "%s: encode and decode changed the image", what);
    FUZZ_CHECK(encodeBmp24(again) == encoded, "%s: second encoding differs", what);

    // The same picture stored top-down, with extra bytes after the pixels.
    std::string topDown = encoded.substr(0, 54);
    const std::int32_t negative = -image.height;
    std::memcpy(&topDown[22], &negative, 4);
    for (std::int32_t r = image.height - 1; r >= 0; --r) topDown += encoded.substr(54 + std::size_t(r) * stride, stride);
    topDown += "tail";
    FrameImage fromTopDown;
    FUZZ_CHECK(decodeBmp24(topDown, fromTopDown, error), "%s: top-down copy refused: %s", what, error.c_str());
    FUZZ_CHECK(sameImage(fromTopDown, image), "%s: top-down copy decodes differently", what);
}

// The probe's measurement on a decoded image; the pixels sit in a vector of
// exactly their size, so a read past them is reported.
void checkMeasure(const FrameImage& image, const InspectionRegion& region) {
    FUZZ_CHECK(image.pixels.capacity() == image.pixels.size(), "pixel vector has spare room");
    const FrameBuffer frame{image.pixels.data(), image.width, image.height};
    const HueTally tally = tallyRegionHue(frame, region);
    const RegionFigures figures = measureRegion(frame, region);
    FUZZ_CHECK(figures.tally.count == tally.count && std::memcmp(&figures.tally.sum, &tally.sum, sizeof(float)) == 0,
               "measureRegion's tally %.9g, tallyRegionHue's %.9g", double(figures.tally.sum), double(tally.sum));
    if (!regionInsideFrame(region, image.width, image.height)) {
        FUZZ_CHECK(tally.count == 0, "region outside the %dx%d image measured %d pixels", image.width, image.height,
                   tally.count);
        return;
    }
    const std::int64_t area = std::int64_t(region.width) * region.height;
    FUZZ_CHECK(tally.count == area, "region %d,%d %dx%d measured %d pixels", region.left, region.top, region.width,
               region.height, tally.count);
    if (area <= 4096) {
        const HueTally plain = tallyRegionHuePlain(frame, region);
        FUZZ_CHECK(plain.count == tally.count && std::memcmp(&plain.sum, &tally.sum, sizeof(float)) == 0,
                   "region sums %.9g, the plain definition %.9g", double(tally.sum), double(plain.sum));
        const RegionFigures plainFigures = measureRegionPlain(frame, region);
        FUZZ_CHECK(figures.brightness == plainFigures.brightness && figures.chroma == plainFigures.chroma &&
                       figures.clippedShare == plainFigures.clippedShare,
                   "figures %.17g %.17g %.17g, the plain ones %.17g %.17g %.17g", figures.brightness, figures.chroma,
                   figures.clippedShare, plainFigures.brightness, plainFigures.chroma, plainFigures.clippedShare);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    {
        const GuardedBytes file(data, size);
        FrameImage image;
        std::string error;
        const bool decoded = decodeBmp24(file.bytes, image, error);
        FrameImage expected;
        const bool valid = plainDecode(data, size, expected);
        FUZZ_CHECK(decoded == valid, "decodeBmp24 says %d, the header rules say %d (%s)", decoded, valid,
                   error.c_str());
        if (decoded) {
            FUZZ_CHECK(image.pixels.size() == std::size_t(image.width) * std::size_t(image.height) * 3,
                       "%dx%d image holds %zu bytes", image.width, image.height, image.pixels.size());
            FUZZ_CHECK(sameImage(image, expected), "decoded %dx%d pixels differ from the file's rows", image.width,
                       image.height);
            checkRoundTrip(image, "decoded file");
            const InspectionRegion fromHeader{std::int32_t(le32(data + 38)), std::int32_t(le32(data + 42)),
                                              std::int32_t(le32(data + 46)), std::int32_t(le32(data + 50))};
            checkMeasure(image, fromHeader);
            checkMeasure(image, InspectionRegion{0, 0, image.width, image.height});
        } else {
            FUZZ_CHECK(!error.empty() && error.find('\n') == std::string::npos, "failure without a one-line reason");
        }
    }

    // An image made from the input itself: sizes from the first two bytes.
    if (size >= 3) {
        FrameImage made;
        made.width = 1 + data[0] % 23;
        made.height = 1 + data[1] % 17;
        made.pixels.resize(std::size_t(made.width) * std::size_t(made.height) * 3);
        for (std::size_t i = 0; i < made.pixels.size(); ++i) made.pixels[i] = data[2 + i % (size - 2)];
        checkRoundTrip(made, "made image");
    }
    return 0;
}
