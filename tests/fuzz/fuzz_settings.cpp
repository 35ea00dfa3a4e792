// Settings file bytes: every key the program reads is looked up and converted
// exactly as a separate, plainly written reader says it should be, both on the
// bytes and through the real file (readSetting, readSettingText and the model
// loader); every write must read back and leave every byte outside the edited
// line as it was; and one batch write (writeSettings) must leave exactly the
// bytes the same writes leave one by one (writeSetting).
//
// Input: a write (byte 0 picks the key and its spelling, byte 1 the kind of
// value, then its bytes); a byte whose low 3 bits count further writes (0-7,
// each encoded like the first) and whose bit 3 starts the file writes from no
// file at all; then those writes; the rest is the file.
#include <dirent.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "app/settings.h"
#include "app/settings_text.h"
#include "capture/model_record.h"
#include "fuzz_support.h"

namespace {

// What the program reads and writes, in the program's own spelling; the
// model is written as AData129 and read as Adata129. A few AData fillers
// share prefixes with it.
const char* const kKeys[] = {"Left",     "Top",    "ALeft",   "ATop",    "AWidth", "AHeight",  "ACapWidth",
                             "ACapHeight", "AData129", "Adata129", "AJudge", "ABuzzer", "UsbUse", "UsbNo",
                             "UsbXor",   "MakerUrl", "AData1",  "AData12", "AData2", "AData255"};
constexpr int kKeyCount = int(sizeof(kKeys) / sizeof(kKeys[0]));

// --- A plain reader, written from the documented rules ---------------------

bool blank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f';
}

std::string trim(const std::string& s) {
    std::size_t b = 0, e = s.size();
    while (b < e && blank(s[b])) ++b;
    while (e > b && blank(s[e - 1])) --e;
    return s.substr(b, e - b);
}

char lower(char c) {
    return c >= 'A' && c <= 'Z' ? char(c + ('a' - 'A')) : c;
}

char upper(char c) {
    return c >= 'a' && c <= 'z' ? char(c - ('a' - 'A')) : c;
}

bool sameName(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (lower(a[i]) != lower(b[i])) return false;
    return true;
}

enum class Kind { Blank, Header, Key, Other };

struct RefLine {
    std::size_t begin = 0, end = 0;  // end: past the '\n', or the end of the file
    bool terminated = false;
    Kind kind = Kind::Blank;
    std::string name, value;
};

std::vector<RefLine> splitLines(const std::string& file) {
    std::vector<RefLine> lines;
    std::size_t begin = 0;
    while (begin < file.size()) {
        RefLine line;
        line.begin = begin;
        std::size_t end = begin;
        while (end < file.size() && file[end] != '\n') ++end;
        line.terminated = end < file.size();
        line.end = line.terminated ? end + 1 : end;
        const std::string text = trim(file.substr(begin, end - begin));
        if (text.empty()) {
            line.kind = Kind::Blank;
        } else if (text[0] == '[' && text.find(']', 1) != std::string::npos) {
            line.kind = Kind::Header;
            line.name = trim(text.substr(1, text.find(']', 1) - 1));
        } else if (text.find('=') != std::string::npos) {
            line.kind = Kind::Key;
            line.name = trim(text.substr(0, text.find('=')));
            line.value = trim(text.substr(text.find('=') + 1));
        } else {
            line.kind = Kind::Other;
        }
        lines.push_back(line);
        begin = line.end;
    }
    return lines;
}

bool hasBreakOrNul(const std::string& s) {
    for (char c : s)
        if (c == '\r' || c == '\n' || c == '\0') return true;
    return false;
}

bool usableKey(const std::string& key) {
    return !key.empty() && !blank(key.front()) && !blank(key.back()) && key.front() != '[' &&
           key.find('=') == std::string::npos && !hasBreakOrNul(key);
}

struct RefPlace {
    bool sectionFound = false;
    std::size_t header = 0, sectionEnd = 0;  // the section's lines: (header, sectionEnd)
    std::optional<std::size_t> keyLine;
};

RefPlace refLocate(const std::vector<RefLine>& lines, const std::string& key) {
    RefPlace place;
    std::size_t i = 0;
    while (i < lines.size() && !(lines[i].kind == Kind::Header && sameName(lines[i].name, "VideoCap"))) ++i;
    if (i == lines.size()) return place;
    place.sectionFound = true;
    place.header = i;
    std::size_t j = i + 1;
    while (j < lines.size() && lines[j].kind != Kind::Header) ++j;
    place.sectionEnd = j;
    for (std::size_t k = i + 1; k < j; ++k) {
        if (lines[k].kind == Kind::Key && sameName(lines[k].name, key)) {
            place.keyLine = k;
            break;
        }
    }
    return place;
}

std::optional<std::string> refFind(const std::vector<RefLine>& lines, const std::string& key) {
    if (!usableKey(key)) return std::nullopt;
    const RefPlace place = refLocate(lines, key);
    if (!place.keyLine) return std::nullopt;
    return lines[*place.keyLine].value;
}

std::string refUnquote(const std::string& v) {
    if (v.size() >= 2 && (v[0] == '"' || v[0] == '\'') && v.back() == v[0]) return v.substr(1, v.size() - 2);
    return v;
}

std::int32_t refToInt(const std::string& value, std::int32_t defaultValue) {
    const std::string t = trim(value);
    if (t.empty()) return defaultValue;
    std::size_t i = 0;
    bool negative = false;
    if (t[0] == '+' || t[0] == '-') negative = t[i++] == '-';
    std::string digits;
    while (i < t.size() && t[i] >= '0' && t[i] <= '9') digits.push_back(t[i++]);
    while (digits.size() > 1 && digits[0] == '0') digits.erase(0, 1);
    if (digits.empty()) return 0;
    if (digits.size() > 10) return negative ? std::numeric_limits<std::int32_t>::min() : std::numeric_limits<std::int32_t>::max();
    long long magnitude = std::stoll(digits);
    const long long v = negative ? -magnitude : magnitude;
    if (v > std::numeric_limits<std::int32_t>::max()) return std::numeric_limits<std::int32_t>::max();
    if (v < std::numeric_limits<std::int32_t>::min()) return std::numeric_limits<std::int32_t>::min();
    return std::int32_t(v);
}

std::string show(const std::optional<std::string>& v) {
    return v ? "\"" + *v + "\"" : std::string("(none)");
}

std::string spelled(const std::string& key, int mode) {
    std::string s = key;
    for (char& c : s) c = mode == 1 ? lower(c) : mode == 2 ? upper(c) : c;
    return s;
}

// --- Checks -----------------------------------------------------------------

void checkConversion(const std::string& value) {
    for (std::int32_t def : {std::int32_t(7), std::int32_t(-9)}) {
        const std::int32_t got = settingValueToInt(value, def);
        const std::int32_t want = refToInt(value, def);
        FUZZ_CHECK(got == want, "settingValueToInt(\"%s\", %d) = %d, want %d", value.c_str(), def, got, want);
    }
}

void checkReads(const std::string& file, const std::vector<RefLine>& lines) {
    for (const char* k : kKeys) {
        const std::string key = k;
        const std::optional<std::string> got = iniFindValue(file, key);
        const std::optional<std::string> want = refFind(lines, key);
        FUZZ_CHECK(got == want, "iniFindValue(%s) = %s, want %s", k, show(got).c_str(), show(want).c_str());
        for (int mode = 1; mode <= 2; ++mode) {
            const std::optional<std::string> other = iniFindValue(file, spelled(key, mode));
            FUZZ_CHECK(other == got, "key %s read differently when spelled %s", k, spelled(key, mode).c_str());
        }
        if (got) {
            FUZZ_CHECK(iniUnquote(*got) == refUnquote(*got), "iniUnquote(\"%s\")", got->c_str());
            checkConversion(iniUnquote(*got));
            checkConversion(*got);
        }
    }
    // Every line as a value: the integer rules on whatever bytes a file holds.
    for (const RefLine& line : lines) checkConversion(file.substr(line.begin, line.end - line.begin - line.terminated));
}

void checkWrite(const std::string& file, const std::vector<RefLine>& lines, const std::string& key,
                const std::string& value, const std::optional<std::int32_t>& number) {
    const bool storable = usableKey(key) && !hasBreakOrNul(value);
    FUZZ_CHECK(iniCanStore(key, value) == storable, "iniCanStore(\"%s\", \"%s\")", key.c_str(), value.c_str());
    const std::string after = iniWithValue(file, key, value);
    if (!storable) {
        FUZZ_CHECK(after == file, "a refused write changed the file (key \"%s\")", key.c_str());
        FUZZ_CHECK(!iniFindValue(file, key) || usableKey(key), "an unusable key was found");
        return;
    }

    const std::string line = key + "=" + value + "\r\n";
    const RefPlace place = refLocate(lines, key);
    if (place.keyLine) {
        // Only the key's line changes; it keeps the file's spelling and ends in CRLF.
        const RefLine& old = lines[*place.keyLine];
        const std::string want =
            file.substr(0, old.begin) + old.name + "=" + value + "\r\n" + file.substr(old.end);
        FUZZ_CHECK(after == want, "replacing %s changed more than its line", key.c_str());
    } else if (place.sectionFound) {
        // One new line somewhere in the section; every existing byte kept in order.
        FUZZ_CHECK(after.size() >= file.size() + line.size() && after.size() <= file.size() + line.size() + 2,
                   "appending %s: %zu bytes became %zu", key.c_str(), file.size(), after.size());
        std::size_t prefix = 0;
        while (prefix < file.size() && file[prefix] == after[prefix]) ++prefix;
        std::size_t suffix = 0;
        while (suffix < file.size() && file[file.size() - 1 - suffix] == after[after.size() - 1 - suffix]) ++suffix;
        std::vector<std::size_t> candidates;
        for (std::size_t j = place.header + 1; j < place.sectionEnd; ++j) candidates.push_back(lines[j].begin);
        candidates.push_back(lines[place.sectionEnd - 1].end);
        bool matched = false;
        for (std::size_t at : candidates) {
            // Only the file's unterminated last line gets a line end first.
            const bool needsEnd = at == file.size() && !file.empty() && file.back() != '\n';
            const std::string inserted = (needsEnd ? "\r\n" : "") + line;
            if (after.size() != file.size() + inserted.size() || at > prefix || file.size() - at > suffix) continue;
            if (after.compare(at, inserted.size(), inserted) == 0) matched = true;
        }
        FUZZ_CHECK(matched, "appending %s did not insert exactly one line inside the section", key.c_str());
    } else {
        const bool needsEnd = !file.empty() && file.back() != '\n';
        const std::string want = file + (needsEnd ? "\r\n" : "") + "[VideoCap]\r\n" + line;
        FUZZ_CHECK(after == want, "a new section for %s is not exactly appended", key.c_str());
    }

    const std::vector<RefLine> afterLines = splitLines(after);
    const std::optional<std::string> back = iniFindValue(after, key);
    FUZZ_CHECK(back && *back == trim(value), "%s written as \"%s\" reads back as %s", key.c_str(), value.c_str(),
               show(back).c_str());
    FUZZ_CHECK(refFind(afterLines, key) == back, "the plain reader disagrees after writing %s", key.c_str());
    if (number) {
        FUZZ_CHECK(settingValueToInt(iniUnquote(*back), 12345) == *number, "%s=%d does not read back as a number",
                   key.c_str(), *number);
    }
    for (const char* k : kKeys) {
        if (sameName(k, key)) continue;
        FUZZ_CHECK(iniFindValue(after, k) == iniFindValue(file, k), "writing %s changed what %s reads", key.c_str(), k);
    }
    FUZZ_CHECK(iniWithValue(after, key, value) == after, "writing %s a second time changed the file again",
               key.c_str());
}

// --- The file itself -----------------------------------------------------

// A folder of our own: in TMPDIR (run-fuzz.sh puts that on tmpfs), else on
// tmpfs when there is one, as every write is flushed to disk.
std::string g_folder, g_file;

void removeFolder() {
    if (g_folder.empty()) return;
    if (DIR* d = opendir(g_folder.c_str())) {
        while (const dirent* e = readdir(d)) {
            const std::string name = e->d_name;
            if (name != "." && name != "..") unlink((g_folder + "/" + name).c_str());
        }
        closedir(d);
    }
    rmdir(g_folder.c_str());
}

void makeFolder() {
    const char* tmpdir = std::getenv("TMPDIR");
    for (const char* base : {tmpdir, "/dev/shm", "/tmp"}) {
        if (base == nullptr || *base == '\0') continue;
        std::string t = std::string(base) + "/quorlin-fuzz-settings.XXXXXX";
        if (mkdtemp(&t[0]) != nullptr) {
            g_folder = t;
            break;
        }
    }
    FUZZ_CHECK(!g_folder.empty(), "no temporary folder for the settings file");
    g_file = g_folder + "/quorlin.ini";
    std::atexit(removeFolder);
}

// The file's bytes as the test itself reads them; nothing when it is missing.
std::optional<std::string> fileNow() {
    std::FILE* f = std::fopen(g_file.c_str(), "rb");
    if (f == nullptr) return std::nullopt;
    std::string bytes;
    char buffer[4096];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) bytes.append(buffer, n);
    std::fclose(f);
    return bytes;
}

void setFile(const std::optional<std::string>& bytes) {
    if (!bytes) {
        unlink(g_file.c_str());
        return;
    }
    std::FILE* f = std::fopen(g_file.c_str(), "wb");
    FUZZ_CHECK(f != nullptr, "cannot create %s", g_file.c_str());
    FUZZ_CHECK(std::fwrite(bytes->data(), 1, bytes->size(), f) == bytes->size() && std::fclose(f) == 0,
               "cannot write %s", g_file.c_str());
}

std::string describe(const std::optional<std::string>& file) {
    if (!file) return "no file";
    return std::to_string(file->size()) + " bytes";
}

void checkOnlyTheFile() {
    DIR* d = opendir(g_folder.c_str());
    FUZZ_CHECK(d != nullptr, "folder %s gone", g_folder.c_str());
    while (const dirent* e = readdir(d)) {
        const std::string name = e->d_name;
        FUZZ_CHECK(name == "." || name == ".." || name == "quorlin.ini", "stray file %s left by a write",
                   name.c_str());
    }
    closedir(d);
}

// What readSetting(key, def) must give for this file (or none).
std::int32_t refRead(const std::optional<std::string>& file, const std::vector<RefLine>& lines, const std::string& key,
                     std::int32_t def) {
    if (!file) return def;
    const std::optional<std::string> v = refFind(lines, key);
    return v ? refToInt(refUnquote(*v), def) : def;
}

// The program's own readers on the file as it is now.
void checkFileReads(const std::optional<std::string>& file) {
    const std::vector<RefLine> lines = file ? splitLines(*file) : std::vector<RefLine>();
    for (int i = 0; i < kKeyCount; ++i) {
        const std::int32_t def = i % 2 ? 7 : -9;
        const std::int32_t got = readSetting(kKeys[i], def), want = refRead(file, lines, kKeys[i], def);
        FUZZ_CHECK(got == want, "readSetting(%s, %d) = %d, want %d", kKeys[i], def, got, want);
    }
    const std::optional<std::string> url = file ? refFind(lines, "MakerUrl") : std::nullopt;
    const std::string wantUrl = url && !url->empty() ? *url : std::string("default");
    FUZZ_CHECK(readSettingText("MakerUrl", "default") == wantUrl, "readSettingText(MakerUrl) is not %s",
               wantUrl.c_str());

    const ModelRecord m = loadModelRecord();
    FUZZ_CHECK(m.region.left == refRead(file, lines, "ALeft", 10) && m.region.top == refRead(file, lines, "ATop", 10) &&
                   m.region.width == refRead(file, lines, "AWidth", 60) &&
                   m.region.height == refRead(file, lines, "AHeight", 60),
               "model region %d,%d %dx%d read wrongly", m.region.left, m.region.top, m.region.width, m.region.height);
    FUZZ_CHECK(m.storedCaptureWidth == refRead(file, lines, "ACapWidth", 0) &&
                   m.storedCaptureHeight == refRead(file, lines, "ACapHeight", 0),
               "model capture size read wrongly");
    FUZZ_CHECK(m.modelHue == refRead(file, lines, "AData129", 30) && m.tolerance == refRead(file, lines, "AJudge", 10) &&
                   m.buzzerMode == refRead(file, lines, "ABuzzer", 1),
               "model hue, tolerance or buzzer read wrongly");
}

struct Write {
    std::string key, value;
    std::optional<std::int32_t> number;  // the value is decimalText(*number)
};

Write readWrite(FuzzReader& in) {
    const std::uint8_t keyChoice = in.u8();
    const std::uint8_t valueChoice = in.u8();
    Write w;
    if (keyChoice >= 3 * kKeyCount) {
        w.key = in.bytes(keyChoice % 16);  // any bytes: mostly refused
    } else {
        w.key = spelled(kKeys[keyChoice % kKeyCount], keyChoice / kKeyCount);
    }
    switch (valueChoice % 4) {
    case 0:
    case 1: w.number = in.i32(); break;
    case 2: {
        const std::int32_t extremes[] = {0, -1, std::numeric_limits<std::int32_t>::min(),
                                         std::numeric_limits<std::int32_t>::max()};
        w.number = extremes[(valueChoice >> 2) % 4];
        break;
    }
    default: w.value = in.bytes(valueChoice >> 2); break;
    }
    if (w.number) {
        w.value = decimalText(*w.number);
        FUZZ_CHECK(w.value == std::to_string(*w.number), "decimalText(%d) = \"%s\"", *w.number, w.value.c_str());
    }
    return w;
}

// The writes one by one through writeSetting, each checked on the bytes and
// against the file; then the same writes as one batch from the same start
// must leave the very same bytes (or, as well, no file).
void checkFileWrites(const std::optional<std::string>& start, const std::vector<Write>& writes) {
    setFile(start);
    checkFileReads(start);
    std::optional<std::string> expected = start;
    for (const Write& w : writes) {
        const std::string before = expected.value_or(std::string());
        checkWrite(before, splitLines(before), w.key, w.value, w.number);
        writeSetting(w.key, w.value);
        if (iniCanStore(w.key, w.value)) expected = iniWithValue(before, w.key, w.value);
        const std::optional<std::string> now = fileNow();
        FUZZ_CHECK(now == expected, "after writeSetting(%s) the file holds %s, want %s", w.key.c_str(),
                   describe(now).c_str(), describe(expected).c_str());
        if (w.number && iniCanStore(w.key, w.value)) {
            FUZZ_CHECK(readSetting(w.key, 12345) == *w.number, "readSetting(%s) after writing %d gave %d",
                       w.key.c_str(), *w.number, readSetting(w.key, 12345));
        }
    }
    checkOnlyTheFile();

    std::vector<std::pair<std::string, std::string>> entries;
    for (const Write& w : writes) entries.emplace_back(w.key, w.value);
    setFile(start);
    writeSettings(entries);
    const std::optional<std::string> batch = fileNow();
    FUZZ_CHECK(batch == expected, "writeSettings of %zu entries left %s, one by one %s", entries.size(),
               describe(batch).c_str(), describe(expected).c_str());
    checkOnlyTheFile();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    makeFolder();
    setSettingsPath(g_file);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzReader in(data, size);
    std::vector<Write> writes{readWrite(in)};
    const std::uint8_t more = in.u8();
    for (int i = 0; i < (more & 7); ++i) writes.push_back(readWrite(in));
    const bool noFile = more & 8;

    const std::string file = in.rest();
    const std::vector<RefLine> lines = splitLines(file);
    checkReads(file, lines);
    for (const Write& w : writes) checkConversion(w.value);
    // Without a file at the start the writes begin from nothing; the bytes
    // still take the first write.
    if (noFile) checkWrite(file, lines, writes[0].key, writes[0].value, writes[0].number);
    checkFileWrites(noFile ? std::nullopt : std::optional<std::string>(file), writes);
    return 0;
}
