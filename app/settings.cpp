// The settings file: parsing and editing of the INI bytes, integer reading and
// the path rule. The platform half (settings_fs_*.cpp) only moves whole files.
//
// The format follows the Windows private-profile reader and writer for what
// the program relies on, with one difference on purpose: an edit touches only
// the line it changes, so hand-written comments (often Japanese, in any
// encoding) and line ends survive byte for byte.
#include "app/settings.h"

#include <algorithm>
#include <cstddef>
#include <limits>
#include <map>
#include <new>
#include <set>
#include <string_view>

#include "app/settings_fs.h"

namespace {

// Treats the settings file as one byte string: lineAt cuts it into lines, locate finds a key or
// the spot for a new one, and the ini functions build a changed copy from that. Writes funnel
// through editSettingsWith, which runs writeOnce (read, edit, replace) again while the file is in
// use; the write functions differ just in the edit they hand over. Reads load the file, look the
// key up and fall back to a default or to nothing. The shared state is g_path, which must be set
// before the functions that take no path can reach a file.
constexpr std::string_view kSection = "VideoCap";
constexpr std::string_view kFileName = "quorlin.ini";
constexpr std::string_view kLineEnd = "\r\n";

#ifdef _WIN32
constexpr char kSeparator = '\\';
#else
constexpr char kSeparator = '/';
#endif

// Empty means there is no usable file: reads then give their default or nothing, and writes return
// NoPath before touching the file system.
std::string g_path;

// '\n' is left out because lineAt has already split on it; '\r' is in so that a CRLF line loses
// its CR by trimming.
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

// The explicit length 3 is needed: built from the literal alone, the view would stop before the
// NUL and NUL bytes would pass.
bool hasLineBreakOrNul(std::string_view s) {
    return s.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
}

// Refuses keys that lineAt would read back differently. Key "a=b" with value "c" would be stored
// as "a=b=c" and parse as key "a", value "b=c"; a blank at either end would be trimmed, so the key
// would never match again.
bool usableKey(std::string_view key) {
    return !key.empty() && !isBlank(key.front()) && !isBlank(key.back()) && key.front() != '[' &&
           key.find('=') == std::string_view::npos && !hasLineBreakOrNul(key);
}

// Blank lines are told apart from Other so that locate can put a new key above the blank lines
// that close a section. Other is non-blank text without '=', and a new key goes after it.
enum class LineKind { Blank, Header, Key, Other };

// name and value are views into the bytes given to lineAt, so a Line must not outlive them. begin
// and end are offsets into the same bytes, and end is where the next line starts.
struct Line {
    std::size_t begin = 0;
    std::size_t end = 0;  // past the line end, if any
    bool terminated = false;
    LineKind kind = LineKind::Blank;
    std::string_view name;   // header name or key
    std::string_view value;  // key lines only
};

// Parses the line starting at begin, which must be a line start. While begin is inside the bytes,
// end is greater than begin, even for an empty line, so loops that step to line.end finish.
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
    // Text after the ']' is ignored, so "[VideoCap] x" is still a header. Without a ']' the line
    // falls through and is judged as a key or other text: "[abc=1" becomes a key named "[abc",
    // which usableKey keeps out of lookups.
    if (text.front() == '[') {
        const std::size_t close = text.find(']', 1);
        if (close != std::string_view::npos) {
            line.kind = LineKind::Header;
            line.name = trimmed(text.substr(1, close - 1));
            return line;
        }
    }
    // The first '=' splits the line, so a value may itself hold '=': "a=b=c" gives name "a" and
    // value "b=c".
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

// Where key lives in the first section of the name, or where it would go.
struct Place {
    bool sectionFound = false;
    bool keyFound = false;
    Line keyLine;
    std::size_t appendAt = 0;          // after the section's last non-blank line
    bool appendNeedsLineEnd = false;   // that line is the file's last, unterminated
};

// The first matching key wins, and later duplicates are never looked at. For
// "[VideoCap]\r\na=1\r\n\r\n[X]\r\n" and a missing key, appendAt moves from 12 (after the header)
// to 17 (after a=1), so the new line lands before the blank line and the section spacing stays.
Place locate(std::string_view bytes, std::string_view section, std::string_view key) {
    Place place;
    bool inSection = false;
    for (std::size_t pos = 0; pos < bytes.size();) {
        const Line line = lineAt(bytes, pos);
        pos = line.end;
        if (line.kind == LineKind::Header) {
            if (inSection) break;  // only the first section of the name counts
            if (sameName(line.name, section)) {
                inSection = true;
                place.sectionFound = true;
                // A section with no content yet takes its first key directly under the header.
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
    // Ten digits are the longest magnitude, so 16 is enough. They are produced lowest first and
    // copied out backwards; the do-while makes 0 give "0" instead of an empty text.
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

// An empty directory must stay empty: adding the file name would give a relative path that looks
// usable, and the checks for an empty g_path would no longer catch the failure.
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
    return iniFindValueIn(fileBytes, std::string(kSection), key);
}

// The result is copied into its own string because the located value is only a view into
// fileBytes.
std::optional<std::string> iniFindValueIn(const std::string& fileBytes, const std::string& section,
                                          const std::string& key) {
    if (!usableKey(key)) return std::nullopt;
    const Place place = locate(fileBytes, section, key);
    if (!place.keyFound) return std::nullopt;
    return std::string(place.keyLine.value);
}

std::string iniWithValue(const std::string& fileBytes, const std::string& key, const std::string& value) {
    return iniWithValueIn(fileBytes, std::string(kSection), key, value);
}

// Has three outcomes: rewrite the key's line, add a line to the existing section, or add a new
// section at the end. An entry that cannot be stored returns the bytes as they came. The section
// name is not checked here; writeSectionSettingsWith does that before it calls.
std::string iniWithValueIn(const std::string& fileBytes, const std::string& section, const std::string& key,
                           const std::string& value) {
    if (!iniCanStore(key, value)) return fileBytes;
    const std::string_view bytes = fileBytes;
    const Place place = locate(bytes, section, key);
    std::string out;
    out.reserve(bytes.size() + key.size() + value.size() + section.size() + 8);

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
        // Without this, a file ending in "a=1" would run together with the new line as "a=1b=2".
        if (place.appendNeedsLineEnd) out.append(kLineEnd);
        out.append(key);
        out.push_back('=');
        out.append(value);
        out.append(kLineEnd);
        out.append(bytes.substr(place.appendAt));
        return out;
    }
    // Reached when the section does not exist. An empty file gets no leading line break; "x=1"
    // without a line end first gets one, so that the header starts its own line.
    out.append(bytes);
    if (!out.empty() && out.back() != '\n') out.append(kLineEnd);
    out.push_back('[');
    out.append(section);
    out.push_back(']');
    out.append(kLineEnd);
    out.append(key);
    out.push_back('=');
    out.append(value);
    out.append(kLineEnd);
    return out;
}

std::string iniWithValues(const std::string& fileBytes, const SettingsEntries& entries) {
    return iniWithValuesIn(fileBytes, std::string(kSection), entries);
}

namespace {

std::string foldedName(std::string_view name) {
    std::string folded(name);
    for (char& c : folded) c = asciiLower(c);
    return folded;
}

void appendKeyLine(std::string& out, std::string_view key, const std::string& value) {
    out.append(key);
    out.push_back('=');
    out.append(value);
    out.append(kLineEnd);
}

}  // namespace

// One pass over the file, however many entries: each key line of the
// section is rewritten where it is and the keys it lacks follow its last
// line, as iniWithValueIn one entry after another would leave them.
std::string iniWithValuesIn(const std::string& fileBytes, const std::string& section, const SettingsEntries& entries) {
    std::map<std::string, std::string> values;  // by folded key; the last entry of a key wins
    std::vector<std::string> order;              // keys as first spelled, in entry order
    for (const auto& [key, value] : entries) {
        if (!iniCanStore(key, value)) continue;
        if (values.insert_or_assign(foldedName(key), value).second) order.push_back(key);
    }
    if (values.empty()) return fileBytes;

    // The first section of the name, from its header to its last non-blank line.
    const std::string_view bytes = fileBytes;
    std::vector<Line> lines;
    std::size_t last = 0;
    for (std::size_t pos = 0; pos < bytes.size();) {
        const Line line = lineAt(bytes, pos);
        pos = line.end;
        if (line.kind == LineKind::Header) {
            if (!lines.empty()) break;
            if (sameName(line.name, section)) lines.push_back(line);
            continue;
        }
        if (lines.empty()) continue;
        lines.push_back(line);
        if (line.kind != LineKind::Blank) last = lines.size() - 1;
    }

    std::string out;
    out.reserve(bytes.size() + 32 * order.size() + section.size() + 8);
    std::set<std::string> written;
    std::size_t copied = 0;
    bool lineEnded = true;
    for (std::size_t i = 0; i <= last && i < lines.size(); ++i) {
        const Line& line = lines[i];
        out.append(bytes.substr(copied, line.begin - copied));
        copied = line.begin;
        // Only the first line of a key counts; later ones stay as they are.
        if (line.kind == LineKind::Key && written.insert(foldedName(line.name)).second) {
            const auto value = values.find(foldedName(line.name));
            if (value != values.end()) {
                appendKeyLine(out, line.name, value->second);
                copied = line.end;
            }
        }
        lineEnded = copied == line.end || line.terminated;
    }
    if (lines.empty()) {
        out.append(bytes);
        copied = bytes.size();
        if (!out.empty() && out.back() != '\n') out.append(kLineEnd);
        out.push_back('[');
        out.append(section);
        out.push_back(']');
        out.append(kLineEnd);
    } else {
        out.append(bytes.substr(copied, lines[last].end - copied));
        copied = lines[last].end;
    }
    for (const std::string& key : order) {
        const std::string folded = foldedName(key);
        if (!written.insert(folded).second) continue;
        if (!lineEnded) out.append(kLineEnd);
        lineEnded = true;
        appendKeyLine(out, key, values[folded]);
    }
    out.append(bytes.substr(copied));
    return out;
}

// Walks the lines itself instead of using locate, which stops at one key. Values come out raw, so
// callers that want quotes removed must pass them through iniUnquote.
SettingsEntries iniSectionEntries(const std::string& fileBytes, const std::string& section) {
    SettingsEntries entries;
    const std::string_view bytes = fileBytes;
    bool inSection = false;
    for (std::size_t pos = 0; pos < bytes.size();) {
        const Line line = lineAt(bytes, pos);
        pos = line.end;
        if (line.kind == LineKind::Header) {
            if (inSection) break;
            inSection = sameName(line.name, section);
            continue;
        }
        if (inSection && line.kind == LineKind::Key) entries.emplace_back(line.name, line.value);
    }
    return entries;
}

// Cuts out the line with its line end. Since lookups take the first match, a later duplicate of
// the key becomes the value in force after the removal.
std::string iniWithoutKeyIn(const std::string& fileBytes, const std::string& section, const std::string& key) {
    if (!usableKey(key)) return fileBytes;
    const Place place = locate(fileBytes, section, key);
    if (!place.keyFound) return fileBytes;
    return fileBytes.substr(0, place.keyLine.begin) + fileBytes.substr(place.keyLine.end);
}

// The size check keeps a lone quote character from being taken as its own pair. One pair at most
// is removed, so ''a'' becomes 'a'.
std::string iniUnquote(const std::string& value) {
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front()) {
        return value.substr(1, value.size() - 2);
    }
    return value;
}

// The default stands in for an empty value only. Text without leading digits, such as "abc" or
// "-", gives 0, and "12px" gives 12.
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
        // Clamping after each digit, not after the loop, keeps the next multiplication by ten far
        // inside 64 bits however many digits the text has.
        if (magnitude > kLimit) magnitude = kLimit;
    }
    const std::int64_t signedValue = negative ? -magnitude : magnitude;
    if (signedValue > std::numeric_limits<std::int32_t>::max()) return std::numeric_limits<std::int32_t>::max();
    return static_cast<std::int32_t>(signedValue);
}

// --- Temporaries and faults ---------------------------------------------------

namespace {

// Writes the highest of the wanted digits first and pads with zeros; bits above them are dropped.
// The fixed width is what lets settingsTemporaryOwner check a name by its length.
void appendHex(std::string& s, std::uint64_t v, int digits) {
    static const char hex[] = "0123456789abcdef";
    for (int i = digits - 1; i >= 0; --i) s.push_back(hex[(v >> (4 * i)) & 0xF]);
}

// Accepts lower case only, as appendHex writes it. There is no overflow check, so callers must
// pass at most 16 digits; value is overwritten even when the result is false.
bool hexDigits(std::string_view s, std::uint64_t& value) {
    value = 0;
    for (char c : s) {
        int d;
        if (c >= '0' && c <= '9') d = c - '0';
        else if (c >= 'a' && c <= 'f') d = c - 'a' + 10;
        else return false;
        value = value << 4 | std::uint64_t(d);
    }
    return !s.empty();
}

}  // namespace

// Process 0x1a2b, counter 3 and clock 255 for quorlin.ini give
// "quorlin.ini.tmp.00001a2b-00000003000000ff". settingsTemporaryOwner parses this shape, so the
// two must change together.
std::string settingsTemporaryName(const std::string& fileName, std::uint32_t process, std::uint32_t counter,
                                  std::uint64_t clock) {
    std::string name = fileName + ".tmp.";
    appendHex(name, process, 8);
    name.push_back('-');
    appendHex(name, counter, 8);
    appendHex(name, clock & 0xFFFFFFFFu, 8);
    return name;
}

// Takes the process number back out of a temporary's name. process is set only when the result is
// true.
bool settingsTemporaryOwner(const std::string& fileName, const std::string& candidate, std::uint32_t& process) {
    const std::string prefix = fileName + ".tmp.";
    // Exactly the shape we make: anything else (a user's backup, another
    // program's file) is none of ours to delete.
    if (candidate.size() != prefix.size() + 8 + 1 + 16 || !sameName(candidate.substr(0, prefix.size()), prefix))
        return false;
    const std::string_view rest = std::string_view(candidate).substr(prefix.size());
    std::uint64_t pid = 0, tail = 0;
    // The length test above makes rest exactly 25 characters, so index 8 and both substr calls are
    // in range. The 16 digits of counter and clock are checked for shape, but their value is not
    // used.
    if (rest[8] != '-' || !hexDigits(rest.substr(0, 8), pid) || !hexDigits(rest.substr(9), tail)) return false;
    process = std::uint32_t(pid);
    return true;
}

// The grouping decides behaviour as well as wording: editSettingsWith retries InUse and gives up
// at once on the others, and writeOnce creates a new file only on Missing. A code moved between
// groups changes both.
SettingsFault settingsFaultFromWindowsError(std::uint32_t error) {
    switch (error) {
    case 0: return SettingsFault::None;
    case 2:  // ERROR_FILE_NOT_FOUND
        return SettingsFault::Missing;
    case 5:     // ERROR_ACCESS_DENIED
    case 1314:  // ERROR_PRIVILEGE_NOT_HELD
        return SettingsFault::NoPermission;
    case 19:  // ERROR_WRITE_PROTECT
        return SettingsFault::WriteProtected;
    case 32:    // ERROR_SHARING_VIOLATION
    case 33:    // ERROR_LOCK_VIOLATION
    case 303:   // ERROR_DELETE_PENDING
    case 1175:  // ERROR_UNABLE_TO_REMOVE_REPLACED
    case 1176:  // ERROR_UNABLE_TO_MOVE_REPLACEMENT
    case 1224:  // ERROR_USER_MAPPED_FILE
        return SettingsFault::InUse;
    case 39:    // ERROR_HANDLE_DISK_FULL
    case 112:   // ERROR_DISK_FULL
    case 1295:  // ERROR_DISK_QUOTA_EXCEEDED
        return SettingsFault::DiskFull;
    default: return SettingsFault::Other;
    }
}

// Negative attempts count as 0. From attempt 5 on the pause is a flat 250, since doubling would
// give 320, and the early return also keeps the shift small.
std::uint32_t settingsRetryPause(int attempt) {
    if (attempt < 0) attempt = 0;
    if (attempt >= 5) return 250;
    return std::uint32_t(10) << attempt;  // 10, 20, 40, 80, 160
}

// --- The file ---------------------------------------------------------------

void initSettings() {
    g_path = settingsPathForDirectory(settingsCurrentDirectory(), kSeparator);
    if (!g_path.empty()) settingsRemoveLeftovers(g_path);
}

void setSettingsPath(const std::string& path) {
    g_path = path;
}

const std::string& settingsPath() {
    return g_path;
}

// Quotes come off before the number is read, so "12" in quotes gives 12 and an empty quoted pair
// gives the default, like an empty value.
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

namespace {

// One read, edit and replace. The file is read afresh on every attempt, so a
// line another copy of the program wrote while we waited is kept.
SettingsFileStatus writeOnce(SettingsFileSystem& files, const std::string& path, const SettingsEdit& edit) {
    std::string bytes;
    const SettingsFileStatus read = files.read(path, bytes);
    const bool existed = read.ok();
    // Start from nothing only when there is really nothing: an unreadable
    // file must not be replaced by one holding only our keys.
    if (!existed && read.fault != SettingsFault::Missing) return read;
    const std::string updated = edit(bytes);
    // Comparing the whole content means that storing values the file already holds causes no write
    // at all.
    if (existed && updated == bytes) return {};  // the file already says so
    // With no file and nothing to store, no empty file is created.
    if (!existed && updated.empty()) return {};
    SettingsFileStatus written = files.replace(path, updated);
    // A folder that takes no new file can still hold a writable file: it is
    // rewritten in place, as the system's own profile writer would.
    if (written.fault == SettingsFault::FolderRefused && existed) written = files.overwrite(path, updated);
    return written;
}

}  // namespace

SettingsFileStatus writeSettingsWith(SettingsFileSystem& files, const std::string& path,
                                     const SettingsEntries& entries) {
    return writeSectionSettingsWith(files, path, std::string(kSection), entries);
}

SettingsFileStatus writeSectionSettingsWith(SettingsFileSystem& files, const std::string& path,
                                            const std::string& section, const SettingsEntries& entries) {
    if (section.empty() || !usableKey(section) || section.find(']') != std::string::npos)
        return {SettingsFault::Other, 0};
    if (path.empty()) return {SettingsFault::NoPath, 0};
    if (std::none_of(entries.begin(), entries.end(), [](const auto& e) { return iniCanStore(e.first, e.second); }))
        return {};
    return editSettingsWith(files, path,
                            [&](const std::string& bytes) { return iniWithValuesIn(bytes, section, entries); });
}

// edit may run several times, each time on freshly read bytes, so it must work from its argument
// alone and must not count on being called once.
SettingsFileStatus editSettingsWith(SettingsFileSystem& files, const std::string& path, const SettingsEdit& edit) {
    if (path.empty()) return {SettingsFault::NoPath, 0};
    try {
        // The clock starts before the first attempt, so time spent inside slow reads and writes
        // counts against the limit too.
        const std::uint64_t start = files.milliseconds();
        for (int attempt = 0;; ++attempt) {
            const SettingsFileStatus status = writeOnce(files, path, edit);
            if (status.fault != SettingsFault::InUse) return status;
            // Scanners and indexers let go within moments; a second copy of
            // the program, an editor or a backup may take longer.
            const std::uint64_t spent = files.milliseconds() - start;
            if (spent >= settingsRetryMs) return status;
            // The pause is cut to the time left, so one last attempt falls at the limit. If
            // attempts took no time, the pauses would be 10, 20, 40, 80, 160, six times 250 and
            // then 190 ms, making 2000 ms and 13 attempts. The check above keeps the subtraction
            // from going below zero.
            files.pause(std::uint32_t(std::min<std::uint64_t>(settingsRetryPause(attempt), settingsRetryMs - spent)));
        }
    } catch (const std::bad_alloc&) {
        // Dropped like any other failed write; the file is untouched.
        return {SettingsFault::Other, 0};
    }
}

SettingsFileStatus writeSettings(const SettingsEntries& entries) {
    return writeSettingsWith(platformSettingsFiles(), g_path, entries);
}

// The status is dropped here; callers that must know whether the value was stored use
// writeSettings.
void writeSetting(const std::string& key, const std::string& value) { writeSettings({{key, value}}); }

SettingsFileStatus writeSectionSettings(const std::string& section, const SettingsEntries& entries) {
    return writeSectionSettingsWith(platformSettingsFiles(), g_path, section, entries);
}

SettingsFileStatus editSettings(const SettingsEdit& edit) { return editSettingsWith(platformSettingsFiles(), g_path, edit); }

// bytes is cleared first so that a caller's old content does not pass for the file when there is
// no path, and again when memory runs out part way.
bool readSettingsFile(std::string& bytes) {
    bytes.clear();
    if (g_path.empty()) return false;
    try {
        return settingsFileRead(g_path, bytes);
    } catch (const std::bad_alloc&) {
        bytes.clear();
        return false;
    }
}

// A key that is present with an empty value gives an empty string, which callers can tell apart
// from the missing case.
std::optional<std::string> readSectionValue(const std::string& section, const std::string& key) {
    if (g_path.empty()) return std::nullopt;
    try {
        std::string bytes;
        if (!settingsFileRead(g_path, bytes)) return std::nullopt;
        const std::optional<std::string> value = iniFindValueIn(bytes, section, key);
        if (!value) return std::nullopt;
        return iniUnquote(*value);
    } catch (const std::bad_alloc&) {
        return std::nullopt;
    }
}

namespace {

// Returns null for faults that have no sentence of their own. The switch has no default label, so
// a compiler can warn when a new SettingsFault is left out.
const char* knownFaultReason(const SettingsFileStatus& status) {
    switch (status.fault) {
    case SettingsFault::ReadOnly: return "ファイルが読み取り専用になっています。";
    case SettingsFault::WriteProtected: return "保存先のドライブが書き込み禁止になっています。";
    case SettingsFault::InUse:
        return "ほかのプログラムがファイルを使用中です。しばらく待ってから、もう一度登録してください。";
    case SettingsFault::DiskFull: return "ディスクの空き容量が足りません。";
    case SettingsFault::NoPermission: return "ファイルへの書き込みが許可されていません。";
    case SettingsFault::FolderRefused: return "フォルダーにファイルを作成する権限がありません。";
    case SettingsFault::NotAFile: return "同じ名前のフォルダーなどがあり、ファイルとして書き込めません。";
    case SettingsFault::NoPath: return "作業フォルダーが分からないため、保存先がありません。";
    case SettingsFault::None:
    case SettingsFault::Missing:
    case SettingsFault::Other: break;
    }
    return nullptr;
}

}  // namespace

// Faults without a fixed sentence are told by their system error number. None ends up there too
// and would read as a failure, so ask for a reason only after a write has failed.
std::string settingsFaultReason(const SettingsFileStatus& status) {
    if (const char* reason = knownFaultReason(status)) return reason;
    return "ファイルに書き込めませんでした（エラー番号 " + std::to_string(status.systemError) + "）。";
}
