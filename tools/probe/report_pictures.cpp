// The report's pictures: thumbnails embedded as data: URIs and links to the
// full pictures relative to the report, never outside the records folder.
#include <algorithm>
#include <filesystem>

#include "app/settings_fs.h"
#include "tools/probe/bmp.h"
#include "tools/probe/report.h"

namespace fs = std::filesystem;

namespace {

// Turns a picture name taken from a record into something the page can show. Both thumbnail() and
// link() go through resolve(), which splits and checks the name with pictureParts() and then looks
// for a regular file under the folder. From there thumbnail() reads, decodes, shrinks and
// re-encodes the picture, while link() works out the path from the report's folder and escapes it.
// A refused name or a file that is not found gives an empty string, not an error.
constexpr int kThumbWidth = 80;
// A saved frame is at most 640 x 480; anything far larger is not one of ours.
constexpr std::uintmax_t kLargestPicture = 32u << 20;

// Needs a positive width and height, since it divides by the width. A 640 x 480 source becomes 80
// x 60; one narrower than 80 keeps its size.
FrameImage shrink(const FrameImage& src) {
    FrameImage dst;
    dst.width = std::min(src.width, kThumbWidth);
    // A very flat source would round down to no rows: 1000 x 5 gives 5 * 80 / 1000 = 0, raised to
    // 1.
    dst.height = std::max<std::int32_t>(1, std::int32_t(std::int64_t(src.height) * dst.width / src.width));
    dst.pixels.resize(std::size_t(dst.width) * dst.height * 3);
    // Box average: every source pixel counts once, so fine detail does not alias.
    for (std::int32_t y = 0; y < dst.height; ++y) {
        const std::int32_t y0 = std::int32_t(std::int64_t(y) * src.height / dst.height);
        const std::int32_t y1 = std::max(y0 + 1, std::int32_t(std::int64_t(y + 1) * src.height / dst.height));
        for (std::int32_t x = 0; x < dst.width; ++x) {
            // Neighbouring boxes share their edge, so none overlap. From 100 columns to 80, x = 3
            // covers source columns 3 and 4 (300 / 80 = 3 up to 400 / 80 = 5).
            const std::int32_t x0 = std::int32_t(std::int64_t(x) * src.width / dst.width);
            const std::int32_t x1 = std::max(x0 + 1, std::int32_t(std::int64_t(x + 1) * src.width / dst.width));
            std::uint64_t sum[3] = {0, 0, 0};
            for (std::int32_t sy = y0; sy < y1; ++sy)
                for (std::int32_t sx = x0; sx < x1; ++sx)
                    for (int c = 0; c < 3; ++c) sum[c] += src.pixels[(std::size_t(sy) * src.width + sx) * 3 + c];
            // At least 1, because each box end is kept above its start; adding n / 2 below rounds
            // to nearest instead of down.
            const std::uint64_t n = std::uint64_t(y1 - y0) * std::uint64_t(x1 - x0);
            for (int c = 0; c < 3; ++c)
                dst.pixels[(std::size_t(y) * dst.width + x) * 3 + c] = std::uint8_t((sum[c] + n / 2) / n);
        }
    }
    return dst;
}

}  // namespace

bool pictureParts(const std::string& picture, std::vector<std::string>& parts) {
    parts.clear();
    std::string part;
    for (std::size_t i = 0; i <= picture.size(); ++i) {
        // One separator is added past the end so that the last part goes through the same checks.
        // It also makes an empty name or a trailing slash fail as an empty part.
        const char c = i < picture.size() ? picture[i] : '\\';
        if (c == '\\' || c == '/') {
            if (part.empty() || part == "." || part == ".." || part.find(':') != std::string::npos) return false;
            parts.push_back(part);
            part.clear();
        } else if (static_cast<unsigned char>(c) < 0x20) {
            // The cast above matters: UTF-8 bytes from 0x80 up are negative in a signed char and
            // would be refused here too.
            return false;
        } else {
            part += c;
        }
    }
    return !parts.empty();
}

FolderPictures::FolderPictures(const std::string& folder, const std::string& reportPath) : folder_(folder) {
    std::error_code ec;
    // Made absolute and normalised because link() compares it purely as text with a target treated
    // the same way.
    fs::path report = fs::absolute(fs::u8path(reportPath), ec).lexically_normal();
    reportFolder_ = report.parent_path().u8string();
}

bool FolderPictures::resolve(const std::string& picture, std::string& path) {
    std::vector<std::string> parts;
    if (!pictureParts(picture, parts)) return false;
    fs::path p = fs::u8path(folder_);
    for (const std::string& part : parts) p /= fs::u8path(part);
    std::error_code ec;
    if (!fs::is_regular_file(p, ec)) return false;
    path = p.u8string();
    return true;
}

std::string FolderPictures::thumbnail(const std::string& picture) {
    std::string path, bytes, why;
    std::error_code ec;
    if (!resolve(picture, path)) return std::string();
    // The size is checked before reading, so an oversized file is never loaded into memory.
    const std::uintmax_t size = fs::file_size(fs::u8path(path), ec);
    if (ec || size > kLargestPicture || !settingsFileRead(path, bytes)) return std::string();
    FrameImage image;
    // The dimensions are checked here because shrink() divides by them.
    if (!decodeBmp24(bytes, image, why) || image.width <= 0 || image.height <= 0) return std::string();
    return "data:image/bmp;base64," + base64(encodeBmp24(shrink(image)));
}

std::string FolderPictures::link(const std::string& picture) {
    std::string path;
    if (!resolve(picture, path)) return std::string();
    std::error_code ec;
    const fs::path target = fs::absolute(fs::u8path(path), ec).lexically_normal();
    // With the report in /data/out, /data/rec/a.bmp becomes ../rec/a.bmp.
    const fs::path rel = target.lexically_relative(fs::u8path(reportFolder_));
    if (!rel.empty() && !rel.is_absolute()) return urlEscape(rel.generic_u8string());
    // Another drive: no relative path exists.
    std::string abs = target.generic_u8string();
    return "file://" + std::string(abs.size() > 0 && abs[0] == '/' ? "" : "/") + urlEscape(abs);
}

std::string urlEscape(const std::string& path) {
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : path) {
        // The colon stays plain so that a drive letter survives. A '%' is escaped as well, so text
        // must pass through here only once.
        const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                           c == '-' || c == '.' || c == '_' || c == '~' || c == '/' || c == ':';
        if (plain) {
            out += char(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

std::string base64(const std::string& bytes) {
    static const char table[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t i = 0;
    // Written as i + 2 < size because size - 2 would wrap around for inputs shorter than two
    // bytes.
    for (; i + 2 < bytes.size(); i += 3) {
        const std::uint32_t v = std::uint32_t(std::uint8_t(bytes[i])) << 16 |
                                std::uint32_t(std::uint8_t(bytes[i + 1])) << 8 | std::uint8_t(bytes[i + 2]);
        for (int k = 18; k >= 0; k -= 6) out += table[(v >> k) & 63];
    }
    // One or two bytes are left: "M" ends as "TQ==" and "Ma" as "TWE=", always filling four
    // characters.
    if (i < bytes.size()) {
        std::uint32_t v = std::uint32_t(std::uint8_t(bytes[i])) << 16;
        if (i + 1 < bytes.size()) v |= std::uint32_t(std::uint8_t(bytes[i + 1])) << 8;
        out += table[(v >> 18) & 63];
        out += table[(v >> 12) & 63];
        out += i + 1 < bytes.size() ? table[(v >> 6) & 63] : '=';
        out += '=';
    }
    return out;
}

