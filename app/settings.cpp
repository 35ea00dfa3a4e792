// The settings file: parsing and editing of the INI bytes, integer reading and
// the path rule. The platform half (settings_fs_*.cpp) only moves whole files.
//
// The format follows the Windows private-profile reader and writer for what
// the program relies on, with one difference on purpose: an edit touches only
// the line it changes, so hand-written comments (often Japanese, in any
// encoding) and line ends survive byte for byte.
#include "app/settings.h"

#include <cstddef>
#include <limits>
#include <new>
#include <string_view>

#include "app/settings_fs.h"

namespace {

constexpr std::string_view kSection = "VideoCap";
constexpr std::string_view kFileName = "quorlin.ini";
constexpr std::string_view kLineEnd = "\r\n";

#ifdef _WIN32
constexpr char kSeparator = '\\';
#else
constexpr char kSeparator = '/';
#endif

std::string g_path;

bool isBlank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f';
}

std::string_view trimmed(std::string_view s) {
    std::size_t b = 0;
    std::size_t e = s.size();
    while (b < e && isBlank(s[b])) ++b;
    while (e > b && isBlank(s[e - 1])) --e;
    return s.substr(b, e - b);
}

char asciiLower(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

// Only ASCII letters fold: other bytes may be halves of multi-byte characters.
bool sameName(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (asciiLower(a[i]) != asciiLower(b[i])) return false;
    }
    return true;
}

bool hasLineBreakOrNul(std::string_view s) {
    return s.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
}

bool usableKey(std::string_view key) {
    return !key.empty() && !isBlank(key.front()) && !isBlank(key.back()) && key.front() != '[' &&
           key.find('=') == std::string_view::npos && !hasLineBreakOrNul(key);
}

enum class LineKind { Blank, Header, Key, Other };

struct Line {
    std::size_t begin = 0;
    std::size_t end = 0;  // past the line end, if any
    bool terminated = false;
    LineKind kind = LineKind::Blank;
    std::string_view name;   // header name or key
    std::string_view value;  // key lines only
};

Line lineAt(std::string_view bytes, std::size_t begin) {
    Line line;
    line.begin = begin;
    const std::size_t nl = bytes.find('\n', begin);
    const std::size_t contentEnd = nl == std::string_view::npos ? bytes.size() : nl;
    line.terminated = nl != std::string_view::npos;
    line.end = line.terminated ? nl + 1 : bytes.size();

    // CR of a CRLF end counts as a blank, so LF and CRLF files read alike.
    const std::string_view text = trimmed(bytes.substr(begin, contentEnd - begin));
    if (text.empty()) return line;
    if (text.front() == '[') {
        const std::size_t close = text.find(']', 1);
        if (close != std::string_view::npos) {
            line.kind = LineKind::Header;
            line.name = trimmed(text.substr(1, close - 1));
            return line;
        }
    }
    const std::size_t eq = text.find('=');
    if (eq == std::string_view::npos) {
        line.kind = LineKind::Other;
        return line;
    }
    line.kind = LineKind::Key;
    line.name = trimmed(text.substr(0, eq));
    line.value = trimmed(text.substr(eq + 1));
    return line;
}

// Where key lives in the first VideoCap section, or where it would go.
struct Place {
    bool sectionFound = false;
    bool keyFound = false;
    Line keyLine;
    std::size_t appendAt = 0;          // after the section's last non-blank line
    bool appendNeedsLineEnd = false;   // that line is the file's last, unterminated
};

Place locate(std::string_view bytes, std::string_view key) {
    Place place;
    bool inSection = false;
    for (std::size_t pos = 0; pos < bytes.size();) {
        const Line line = lineAt(bytes, pos);
        pos = line.end;
        if (line.kind == LineKind::Header) {
            if (inSection) break;  // only the first VideoCap section counts
            if (sameName(line.name, kSection)) {
                inSection = true;
                place.sectionFound = true;
                place.appendAt = line.end;
                place.appendNeedsLineEnd = !line.terminated;
            }
            continue;
        }
        if (!inSection) continue;
        if (line.kind == LineKind::Key && sameName(line.name, key)) {
            place.keyFound = true;
            place.keyLine = line;
            return place;
        }
        if (line.kind != LineKind::Blank) {
            place.appendAt = line.end;
            place.appendNeedsLineEnd = !line.terminated;
        }
    }
    return place;
}

}  // namespace

// --- Pure pieces ------------------------------------------------------------

std::string decimalText(std::int32_t value) {
    // Magnitude in unsigned arithmetic: -2147483648 has no positive int32.
    std::uint32_t magnitude = value < 0 ? 0u - static_cast<std::uint32_t>(value)
                                        : static_cast<std::uint32_t>(value);
    char digits[16];
    std::size_t n = 0;
    do {
        digits[n++] = static_cast<char>('0' + magnitude % 10);
        magnitude /= 10;
    } while (magnitude != 0);
    std::string text;
    text.reserve(n + 1);
    if (value < 0) text.push_back('-');
    while (n > 0) text.push_back(digits[--n]);
    return text;
}

std::string settingsPathForDirectory(const std::string& directory, char separator) {
    if (directory.empty()) return std::string();
    std::string path = directory;
    if (path.back() != separator) path.push_back(separator);
    path.append(kFileName);
    return path;
}

bool iniCanStore(const std::string& key, const std::string& value) {
    return usableKey(key) && !hasLineBreakOrNul(value);
}

std::optional<std::string> iniFindValue(const std::string& fileBytes, const std::string& key) {
    if (!usableKey(key)) return std::nullopt;
    const Place place = locate(fileBytes, key);
    if (!place.keyFound) return std::nullopt;
    return std::string(place.keyLine.value);
}

std::string iniWithValue(const std::string& fileBytes, const std::string& key, const std::string& value) {
    if (!iniCanStore(key, value)) return fileBytes;
    const std::string_view bytes = fileBytes;
    const Place place = locate(bytes, key);
    std::string out;
    out.reserve(bytes.size() + key.size() + value.size() + kSection.size() + 8);

    if (place.keyFound) {
        // The key keeps its spelling from the file; only this line is rewritten.
        const Line& line = place.keyLine;
        out.append(bytes.substr(0, line.begin));
        out.append(line.name);
        out.push_back('=');
        out.append(value);
        out.append(kLineEnd);
        out.append(bytes.substr(line.end));
        return out;
    }
    if (place.sectionFound) {
        out.append(bytes.substr(0, place.appendAt));
        if (place.appendNeedsLineEnd) out.append(kLineEnd);
        out.append(key);
        out.push_back('=');
        out.append(value);
        out.append(kLineEnd);
        out.append(bytes.substr(place.appendAt));
        return out;
    }
    out.append(bytes);
    if (!out.empty() && out.back() != '\n') out.append(kLineEnd);
    out.push_back('[');
    out.append(kSection);
    out.push_back(']');
    out.append(kLineEnd);
    out.append(key);
    out.push_back('=');
    out.append(value);
    out.append(kLineEnd);
    return out;
}

std::string iniUnquote(const std::string& value) {
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front()) {
        return value.substr(1, value.size() - 2);
    }
    return value;
}

std::int32_t settingValueToInt(const std::string& value, std::int32_t defaultValue) {
    const std::string_view text = trimmed(value);
    if (text.empty()) return defaultValue;
    std::size_t i = 0;
    bool negative = false;
    if (text[i] == '+' || text[i] == '-') {
        negative = text[i] == '-';
        ++i;
    }
    // Saturate instead of wrapping: a hand-edited 99999999999 must not turn
    // into some unrelated small number.
    constexpr std::int64_t kLimit = std::int64_t{std::numeric_limits<std::int32_t>::max()} + 1;
    std::int64_t magnitude = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        magnitude = magnitude * 10 + (text[i] - '0');
        if (magnitude > kLimit) magnitude = kLimit;
    }
    const std::int64_t signedValue = negative ? -magnitude : magnitude;
    if (signedValue > std::numeric_limits<std::int32_t>::max()) return std::numeric_limits<std::int32_t>::max();
    return static_cast<std::int32_t>(signedValue);
}

// --- The file ---------------------------------------------------------------

void initSettings() {
    g_path = settingsPathForDirectory(settingsCurrentDirectory(), kSeparator);
}

void setSettingsPath(const std::string& path) {
    g_path = path;
}

const std::string& settingsPath() {
    return g_path;
}

std::int32_t readSetting(const std::string& key, std::int32_t defaultValue) {
    if (g_path.empty()) return defaultValue;
    try {
        std::string bytes;
        if (!settingsFileRead(g_path, bytes)) return defaultValue;
        const std::optional<std::string> value = iniFindValue(bytes, key);
        if (!value) return defaultValue;
        return settingValueToInt(iniUnquote(*value), defaultValue);
    } catch (const std::bad_alloc&) {
        // A file too big for memory reads as missing.
        return defaultValue;
    }
}

void writeSettings(const std::vector<std::pair<std::string, std::string>>& entries) {
    if (g_path.empty()) return;
    try {
        std::string bytes;
        const bool existed = settingsFileRead(g_path, bytes);
        // Start from nothing only when there is really nothing: an unreadable
        // file must not be replaced by one holding only our keys.
        if (!existed && !settingsFileMissing(g_path)) return;
        std::string updated = bytes;
        bool any = false;
        for (const auto& [key, value] : entries) {
            if (!iniCanStore(key, value)) continue;
            updated = iniWithValue(updated, key, value);
            any = true;
        }
        if (!any || (existed && updated == bytes)) return;  // the file already says so
        settingsFileReplace(g_path, updated);
    } catch (const std::bad_alloc&) {
        // Dropped like any other failed write; the file is untouched.
    }
}

void writeSetting(const std::string& key, const std::string& value) { writeSettings({{key, value}}); }
