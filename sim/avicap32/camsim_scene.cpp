#include "sim/avicap32/camsim_scene.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "sim/avicap32/camsim_parts.h"

namespace camsim {

namespace {

std::uint8_t clampByte(int v) { return std::uint8_t(v < 0 ? 0 : v > 255 ? 255 : v); }

void fill(std::vector<std::uint8_t>& bgr, std::uint8_t r, std::uint8_t g, std::uint8_t b) {
    for (std::size_t i = 0; i + 2 < bgr.size(); i += 3) {
        bgr[i] = b;
        bgr[i + 1] = g;
        bgr[i + 2] = r;
    }
}

// The line drifting as the parts go by (DriftFrom, HueDrift, Fade), counted
// in parts and never in time, so every run shows the same parts.
struct Drift {
    double from, huePerPart, fadePerPart;
    explicit Drift(const CameraConfig& c)
        : from(c.driftFrom), huePerPart(c.hueDrift / 100.0), fadePerPart(c.fade / 10000.0) {}
    double past(double part) const { return part > from ? part - from : 0; }
    double hueSteps(std::int64_t part) const { return huePerPart * past(double(part)); }
    // The share of the light left at a place on the conveyor, in parts.
    double light(double part) const { return std::max(0.0, 1 - fadePerPart * past(part)); }
};

// Turns a colour around grey by `steps` of the program's hue (a full turn is
// 360 steps of 3.14 / 180 radians) in the plane of R - Y and B - Y, from B - Y
// towards R - Y, keeping Y; the result may leave 0..255 and is clamped later.
void turnHue(double rgb[3], double steps) {
    const double y = 0.3 * rgb[0] + 0.59 * rgb[1] + 0.11 * rgb[2];
    const double ry = rgb[0] - y, by = rgb[2] - y;
    const double a = steps * 3.14 / 180, cs = std::cos(a), sn = std::sin(a);
    rgb[0] = y + ry * cs + by * sn;
    rgb[2] = y + by * cs - ry * sn;
    rgb[1] = (y - 0.3 * rgb[0] - 0.11 * rgb[2]) / 0.59;
}

// A 4 x 4 ordered dither, in the conveyor's own coordinates: a drifting
// colour's fraction shows in the mean of a region, so its hue and light move
// smoothly rather than a grey level at a time. Below 1, so whole values (the
// scene without drift) are shown as they are.
double dither(std::int64_t x, std::int64_t y) {
    static const int bayer[4][4] = {{0, 8, 2, 10}, {12, 4, 14, 6}, {3, 11, 1, 9}, {15, 7, 13, 5}};
    return (bayer[y & 3][x & 3] + 0.5) / 16;
}

std::uint8_t shown(double v, double d) { return clampByte(int(std::floor(v + d))); }

// Workpieces on a conveyor moving left to right, one off-colour part in about
// seven (none with OffColour=0), with a little part-to-part variation and
// sensor noise; the drift keys change the parts after DriftFrom.
void renderParts(const CameraConfig& c, std::uint64_t frame, int w, int h,
                 std::vector<std::uint8_t>& bgr) {
    int good[3];
    mainColour(c, good);
    static const int offTint[3][3] = {{255, 255, 0}, {255, 0, 160}, {0, 200, 40}};
    const Conveyor belt(w, h, c.speed);
    const std::int64_t offset = belt.offset(frame);
    const int side = int(belt.side);
    const std::int64_t pitch = belt.pitch;
    const int y0 = int(belt.top);
    const int rail = std::max(1, h / 12);
    const Drift drift(c);
    // The belt under column x is where part (offset - x) / pitch has its left edge.
    std::vector<double> beltLight(std::size_t(w), 1.0);
    if (c.fade > 0)
        for (int x = 0; x < w; ++x) beltLight[std::size_t(x)] = drift.light(double(offset - x) / double(pitch));

    for (int y = 0; y < h; ++y) {
        std::uint8_t* row = bgr.data() + std::size_t(y) * std::size_t(w) * 3;
        const bool onRail = y < rail || y >= h - rail;
        for (int x = 0; x < w; ++x) {
            int v = onRail ? 110 : 62;
            if (!onRail && floorDiv(x - offset, 24) * 24 + 3 > x - offset) v = 50;  // belt seams
            row[3 * x] = row[3 * x + 1] = row[3 * x + 2] =
                shown(v * beltLight[std::size_t(x)], dither(x - offset, y));
        }
    }
    const std::int64_t kLo = floorDiv(offset - w, pitch), kHi = floorDiv(offset + side, pitch);
    for (std::int64_t k = kLo; k <= kHi; ++k) {
        const std::int64_t left = belt.left(k, frame);
        if (left >= w || left + side <= 0) continue;
        const std::uint64_t hk = Conveyor::hash(k);
        const int second[3] = {kParts2Red, kParts2Green, kParts2Blue};
        const int* product = Conveyor::product(k, c.batch) == 1 ? second : good;
        double made[3] = {double(product[0]), double(product[1]), double(product[2])};
        if (drift.hueSteps(k) != 0) turnHue(made, drift.hueSteps(k));
        const bool off = c.offColour && Conveyor::offColour(k);
        // The face and the edge's shadow, as the part's light shows them.
        const double light = drift.light(double(k));
        double face[3], edge[3];
        for (int i = 0; i < 3; ++i) {
            double base = made[i];
            if (off) base = std::floor((made[i] + offTint[(hk >> 8) % 3][i]) / 2);
            const double col = base + int((hk >> (16 + 8 * i)) % 13) - 6;
            face[i] = col * light;
            edge[i] = (col - 40) * light;
        }
        const int x0 = int(std::max<std::int64_t>(0, left));
        const int x1 = int(std::min<std::int64_t>(w, left + side));
        for (int y = std::max(0, y0); y < std::min(h, y0 + side); ++y) {
            std::uint8_t* row = bgr.data() + std::size_t(y) * std::size_t(w) * 3;
            for (int x = x0; x < x1; ++x) {
                const bool onEdge = y == y0 || x == left || y == y0 + side - 1 || x == left + side - 1;
                const double* col = onEdge ? edge : face;
                const double d = dither(x - left, y - y0);
                row[3 * x] = shown(col[2], d);
                row[3 * x + 1] = shown(col[1], d);
                row[3 * x + 2] = shown(col[0], d);
            }
        }
    }
    std::uint64_t s = mixBits(frame + 1) | 1;
    for (std::uint8_t& p : bgr) {
        s ^= s << 13;
        s ^= s >> 7;
        s ^= s << 17;
        p = clampByte(int(p) + int(s % 7) - 3);
    }
}

}  // namespace

// Also used by the source dialog, so the colour offered there is the one renderParts draws for the
// first product.
void mainColour(const CameraConfig& c, int rgb[3]) {
    const bool parts = c.scene == Scene::Parts && !c.colorGiven;
    rgb[0] = parts ? kPartsRed : c.red;
    rgb[1] = parts ? kPartsGreen : c.green;
    rgb[2] = parts ? kPartsBlue : c.blue;
}

bool SceneRenderer::loadImage(const std::wstring& path, std::string& problem) {
    WIN32_FILE_ATTRIBUTE_DATA a;
    if (path.empty() || !GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &a)) {
        // Forgetting the path forces a new decode when the file comes back, even with the same
        // time and size.
        imagePath_.clear();
        imageOk_ = false;
        problem = "Image=" + toUtf8(path) + " cannot be read";
        return false;
    }
    const ULONGLONG t =
        (ULONGLONG(a.ftLastWriteTime.dwHighDateTime) << 32) | a.ftLastWriteTime.dwLowDateTime;
    const ULONGLONG size = (ULONGLONG(a.nFileSizeHigh) << 32) | a.nFileSizeLow;
    if (path != imagePath_ || t != imageTime_ || size != imageSize_) {
        imagePath_ = path;
        imageTime_ = t;
        imageSize_ = size;
        std::string bytes, error;
        // A failed decode is remembered like a good one: until path, time or size changes, later
        // frames only repeat imageError_.
        imageOk_ = readWholeFile(path, bytes) && decodeBmp24(bytes, image_, error);
        imageError_ = imageOk_ ? "" : "Image=" + toUtf8(path) + ": " + (error.empty() ? "cannot be read" : error);
    }
    if (!imageOk_) problem = imageError_;
    return imageOk_;
}

void SceneRenderer::render(const CameraConfig& c, std::uint64_t frameIndex,
                           std::vector<std::uint8_t>& bgr, std::string& problem) {
    const int w = c.width, h = c.height;
    bgr.assign(std::size_t(w) * std::size_t(h) * 3, 0);
    problem.clear();
    switch (c.scene) {
        case Scene::Solid: fill(bgr, c.red, c.green, c.blue); break;
        case Scene::Parts: renderParts(c, frameIndex, w, h, bgr); break;
        case Scene::File: {
            if (!loadImage(c.image, problem)) {
                // A picture that cannot be loaded shows as a magenta frame, with the reason in
                // problem.
                fill(bgr, 255, 0, 255);
                break;
            }
            // Nearest-neighbour scale to cover the frame, then centre crop;
            // a picture of the frame's size is copied pixel for pixel.
            const double sx = double(w) / image_.width, sy = double(h) / image_.height;
            // The larger factor covers the frame both ways. A 640 x 480 picture in a 320 x 320
            // frame is scaled by 2/3, and source columns 80 to 559 remain.
            const double scale = std::max(sx, sy);
            const double ox = (image_.width * scale - w) / 2, oy = (image_.height * scale - h) / 2;
            std::vector<int> srcX(std::size_t(w), 0);
            // Adding 0.5 samples at pixel centres; the min keeps rounding from stepping past the
            // last column.
            for (int x = 0; x < w; ++x)
                srcX[std::size_t(x)] = std::min(image_.width - 1, int((x + ox + 0.5) / scale));
            for (int y = 0; y < h; ++y) {
                const int syi = std::min(image_.height - 1, int((y + oy + 0.5) / scale));
                const std::uint8_t* src = image_.pixels.data() + std::size_t(syi) * std::size_t(image_.width) * 3;
                std::uint8_t* dst = bgr.data() + std::size_t(y) * std::size_t(w) * 3;
                for (int x = 0; x < w; ++x) std::memcpy(dst + 3 * x, src + 3 * srcX[std::size_t(x)], 3);
            }
            break;
        }
    }
}

// out must have room for f.imageSize() bytes. With RowPadding, an RGB24 row of 322 pixels takes
// 966 bytes and a stride of 968; the two spare bytes are zeroed.
void packFrame(const std::vector<std::uint8_t>& bgr, const Format& f, std::uint8_t* out) {
    const std::size_t stride = f.stride(), rowBytes = f.rowBytes();
    for (int y = 0; y < f.height; ++y) {
        const std::uint8_t* src = bgr.data() + std::size_t(y) * std::size_t(f.width) * 3;
        std::uint8_t* dst = out + std::size_t(y) * stride;
        switch (f.bitCount) {
            case 24: std::memcpy(dst, src, rowBytes); break;
            case 32:
                for (int x = 0; x < f.width; ++x) {
                    std::memcpy(dst + 4 * x, src + 3 * x, 3);
                    dst[4 * x + 3] = 0;
                }
                break;
            default:
                for (int x = 0; x < f.width; ++x) {
                    // Keeps the top five bits of each channel, low byte first: grey 128 becomes 16
                    // three times, 0x4210, stored as 0x10, 0x42.
                    const unsigned v = unsigned(src[3 * x + 2] >> 3) << 10 |
                                       unsigned(src[3 * x + 1] >> 3) << 5 | unsigned(src[3 * x] >> 3);
                    dst[2 * x] = std::uint8_t(v & 0xFF);
                    dst[2 * x + 1] = std::uint8_t(v >> 8);
                }
                break;
        }
        std::memset(dst + rowBytes, 0, stride - rowBytes);
    }
}

void unpackForPaint(const std::uint8_t* data, std::size_t bytes, const Format& f,
                    std::vector<std::uint32_t>& out) {
    out.assign(std::size_t(f.width) * std::size_t(f.height), 0);
    const std::size_t stride = f.stride(), rowBytes = f.rowBytes();
    for (int y = 0; y < f.height; ++y) {
        const std::size_t at = std::size_t(y) * stride;
        // Data may be shorter than the format says: rows that are not complete stay black. Only
        // rowBytes is required, so the last row may lack its padding.
        if (at + rowBytes > bytes) break;
        const std::uint8_t* src = data + at;
        std::uint32_t* dst = out.data() + std::size_t(y) * std::size_t(f.width);
        for (int x = 0; x < f.width; ++x) {
            std::uint32_t b, g, r;
            if (f.bitCount == 16) {
                const unsigned v = unsigned(src[2 * x]) | unsigned(src[2 * x + 1]) << 8;
                // Five bits are shifted up without filling the low ones, so full white is painted
                // as 248.
                r = (v >> 10 & 31) << 3;
                g = (v >> 5 & 31) << 3;
                b = (v & 31) << 3;
            } else {
                const std::size_t bpp = f.bitCount / 8;
                b = src[bpp * x];
                g = src[bpp * x + 1];
                r = src[bpp * x + 2];
            }
            dst[x] = b | g << 8 | r << 16;
        }
    }
}

}  // namespace camsim
