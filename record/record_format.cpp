/*
 * Turns one inspection record into a CSV line and back, and derives the day file's and the
 * picture's names from the same record. recordLine writes the fields in the order of kColumns, and
 * parseRecordLine reads them by that same position, so the table, the writer and the reader have
 * to change together. A line is cut into fields first, then each field is converted strictly, and
 * one that does not convert rejects the whole line. There is no shared mutable state: the
 * functions work on their arguments and constant tables alone.
 */
#include "record/record_format.h"

#include <charconv>
#include <cstdio>
#include <cstring>

namespace {

// A column's position here is its index in parseRecordLine's f[]. The shorter layouts are prefixes
// of this table, so a new column belongs at the end, and the two counts derived below then need a
// larger subtraction.
const char* const kColumns[] = {"日時", "端末", "No.", "トリガー", "平均色相", "モデル色相", "許容差",
                                "判定下限", "判定上限", "割合", "判定", "左", "上", "幅", "高さ",
                                "画像幅", "画像高さ", "所要時間(ms)", "画像", "品種番号", "品種名", "傾向監視"};
constexpr std::size_t kColumnCount = sizeof kColumns / sizeof kColumns[0];
// Files written before the drift watch end at "品種名", before product types at "画像".
constexpr std::size_t kTypeColumnCount = kColumnCount - 1;
// With 22 columns today, the older layouts have 21 and 19 fields.
constexpr std::size_t kOldColumnCount = kColumnCount - 3;

// Gives neither BOM nor line end, because isRecordHeader compares lines that have already lost
// both.
std::string headerText(std::size_t columns) {
    std::string header;
    for (std::size_t i = 0; i < columns; ++i) {
        if (i > 0) header += ',';
        header += kColumns[i];
    }
    return header;
}

// Indexed by the TriggerSource value when writing and cast back from the index when reading, so
// the order has to follow the enum.
const char* const kTriggerTexts[] = {"スタートボタン", "キー", "I/O入力"};

// to_chars without a precision gives the shortest text that reads back as the identical float, and
// it ignores the locale, so the decimal sign cannot turn into a comma and split the field.
std::string floatText(float value) {
    char buf[64];
    auto [ptr, ec] = std::to_chars(buf, buf + sizeof buf, value);
    if (ec != std::errc()) return "nan";
    return std::string(buf, ptr);
}

// Splits a CSV line into at most `count` fields; false on more, or a broken
// quote. `found` is how many there were.
bool splitFields(std::string_view line, std::string_view* fields, std::string* unquoted, std::size_t count,
                 std::size_t& found) {
    std::size_t n = 0;
    std::size_t i = 0;
    while (true) {
        // Tested before a field is stored, so one field too many fails here instead of writing
        // past the caller's arrays.
        if (n == count) return false;
        if (i < line.size() && line[i] == '"') {
            // A quoted field needs storage of its own, since its doubled quotes are collapsed; the
            // other fields are views into the line. Both the line and the unquoted array must
            // therefore outlive the views.
            std::string& text = unquoted[n];
            text.clear();
            ++i;
            while (true) {
                // The line ended inside quotes, as a torn write leaves it.
                if (i >= line.size()) return false;
                if (line[i] == '"') {
                    if (i + 1 < line.size() && line[i + 1] == '"') {
                        text += '"';
                        i += 2;
                        continue;
                    }
                    ++i;
                    break;
                }
                text += line[i++];
            }
            fields[n++] = text;
            if (i == line.size()) break;
            // After the closing quote only a comma or the end is accepted, so "a"b is damage.
            if (line[i] != ',') return false;
            ++i;
            continue;
        }
        // When the line ends in a comma, i equals its size here and the last field comes out
        // empty, which is how an empty final column is read.
        const std::size_t comma = line.find(',', i);
        if (comma == std::string_view::npos) {
            fields[n++] = line.substr(i);
            break;
        }
        fields[n++] = line.substr(i, comma - i);
        i = comma + 1;
    }
    found = n;
    return true;
}

bool toInt(std::string_view text, std::int32_t& value) {
    if (text.empty()) return false;
    auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The whole field has to be consumed: "12x" fails although 12 was read, and so does a number
    // too large for 32 bits.
    return ec == std::errc() && ptr == text.data() + text.size();
}

bool fixedDigits(std::string_view text, std::size_t at, std::size_t width, std::int32_t& value) {
    if (at + width > text.size()) return false;
    value = 0;
    for (std::size_t i = at; i < at + width; ++i) {
        const char c = text[i];
        if (c < '0' || c > '9') return false;
        value = value * 10 + (c - '0');
    }
    return true;
}

// "2026-12-14 15:49:05.123"
bool parseTime(std::string_view text, RecordTime& t) {
    // Length and separators come first, so the digit groups below sit at fixed offsets.
    if (text.size() != 23 || text[4] != '-' || text[7] != '-' || text[10] != ' ' || text[13] != ':' ||
        text[16] != ':' || text[19] != '.')
        return false;
    if (!fixedDigits(text, 0, 4, t.year) || !fixedDigits(text, 5, 2, t.month) || !fixedDigits(text, 8, 2, t.day) ||
        !fixedDigits(text, 11, 2, t.hour) || !fixedDigits(text, 14, 2, t.minute) ||
        !fixedDigits(text, 17, 2, t.second) || !fixedDigits(text, 20, 3, t.millisecond))
        return false;
    // Second 60 is let through for a leap second. Negative values cannot occur, since fixedDigits
    // takes digits only.
    return t.month >= 1 && t.month <= 12 && t.day >= 1 && t.day <= 31 && t.hour <= 23 && t.minute <= 59 &&
           t.second <= 60;
}

}  // namespace

std::string csvField(const std::string& text) {
    if (text.find_first_of(",\"\r\n") == std::string::npos) return text;
    // For example, 5" becomes "5""", which splitFields turns back into 5".
    std::string quoted = "\"";
    for (char c : text) {
        if (c == '"') quoted += '"';
        quoted += c;
    }
    return quoted + "\"";
}

std::string recordTimeText(const RecordTime& t) {
    // The zero padding matters: parseTime accepts exactly 23 characters.
    char when[64];
    std::snprintf(when, sizeof when, "%04d-%02d-%02d %02d:%02d:%02d.%03d", int(t.year), int(t.month), int(t.day),
                  int(t.hour), int(t.minute), int(t.second), int(t.millisecond));
    return when;
}

bool parseRecordTime(std::string_view text, RecordTime& time) { return parseTime(text, time); }

const char* triggerSourceText(TriggerSource source) {
    const int i = int(source);
    // A value outside the table gets the first text, so the line still holds a trigger that
    // parseRecordLine knows.
    return i >= 0 && i < 3 ? kTriggerTexts[i] : kTriggerTexts[0];
}

std::string recordFileHeader() { return "\xEF\xBB\xBF" + headerText(kColumnCount) + "\r\n"; }

bool isRecordHeader(std::string_view line) {
    return line == headerText(kColumnCount) || line == headerText(kTypeColumnCount) ||
           line == headerText(kOldColumnCount);
}

std::string recordLine(const InspectionRecord& r) {
    const std::string when = recordTimeText(r.time);
    char ms[64];
    std::snprintf(ms, sizeof ms, "%.3f", r.triggerToVerdictMs);
    std::string line;
    line.reserve(160);
    line += when;
    line += ',' + csvField(r.computer);
    line += ',' + std::to_string(r.count);
    line += ',';
    line += triggerSourceText(r.trigger);
    line += ',' + floatText(r.mean);
    line += ',' + std::to_string(r.modelHue);
    line += ',' + std::to_string(r.tolerance);
    line += ',' + std::to_string(r.band.low);
    line += ',' + std::to_string(r.band.high);
    line += ',' + csvField(r.percent);
    line += r.verdict == Verdict::Ok ? ",OK" : ",NG";
    line += ',' + std::to_string(r.region.left);
    line += ',' + std::to_string(r.region.top);
    line += ',' + std::to_string(r.region.width);
    line += ',' + std::to_string(r.region.height);
    line += ',' + std::to_string(r.frameWidth);
    line += ',' + std::to_string(r.frameHeight);
    line += ',';
    line += ms;
    line += ',' + csvField(r.picture);
    line += ',';
    // No type is written as an empty field, not as 0, because the reader refuses a type number of
    // 0 or less.
    if (r.typeNumber != 0) line += std::to_string(r.typeNumber);
    line += ',' + csvField(r.typeName);
    line += ',' + csvField(r.driftText);
    line += "\r\n";
    return line;
}

// The record is filled field by field, so after a false return it may hold part of the line and
// must not be used.
bool parseRecordLine(std::string_view line, InspectionRecord& r) {
    if (!line.empty() && line.back() == '\n') line.remove_suffix(1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    std::string_view f[kColumnCount];
    std::string unquoted[kColumnCount];
    std::size_t found = 0;
    if (!splitFields(line, f, unquoted, kColumnCount, found)) return false;
    // The line's own field count decides its layout, not the file's header, so 22-field lines
    // under an older header still read. Counts between the layouts, such as 20, are refused.
    if (found != kColumnCount && found != kTypeColumnCount && found != kOldColumnCount) return false;
    if (!parseTime(f[0], r.time)) return false;
    r.computer.assign(f[1].data(), f[1].size());
    if (!toInt(f[2], r.count)) return false;
    bool knownTrigger = false;
    for (int i = 0; i < 3; ++i) {
        if (f[3] == kTriggerTexts[i]) {
            r.trigger = TriggerSource(i);
            knownTrigger = true;
        }
    }
    if (!knownTrigger) return false;
    {
        const std::string_view m = f[4];
        if (m == "nan") {
            r.mean = __builtin_nanf("");
        } else {
            auto [ptr, ec] = std::from_chars(m.data(), m.data() + m.size(), r.mean);
            if (m.empty() || ec != std::errc() || ptr != m.data() + m.size()) return false;
        }
    }
    if (!toInt(f[5], r.modelHue) || !toInt(f[6], r.tolerance) || !toInt(f[7], r.band.low) ||
        !toInt(f[8], r.band.high))
        return false;
    r.percent.assign(f[9].data(), f[9].size());
    if (f[10] == "OK")
        r.verdict = Verdict::Ok;
    else if (f[10] == "NG")
        r.verdict = Verdict::Ng;
    else
        return false;
    if (!toInt(f[11], r.region.left) || !toInt(f[12], r.region.top) || !toInt(f[13], r.region.width) ||
        !toInt(f[14], r.region.height) || !toInt(f[15], r.frameWidth) || !toInt(f[16], r.frameHeight))
        return false;
    {
        const std::string_view d = f[17];
        auto [ptr, ec] = std::from_chars(d.data(), d.data() + d.size(), r.triggerToVerdictMs);
        if (d.empty() || ec != std::errc() || ptr != d.data() + d.size()) return false;
    }
    r.picture.assign(f[18].data(), f[18].size());
    // Cleared first, so a record reused for a shorter line does not keep the previous line's type
    // or drift text.
    r.typeNumber = 0;
    r.typeName.clear();
    r.driftText.clear();
    if (found >= kTypeColumnCount) {
        // No number with a name, or a number that is no type's, is damage.
        if (!f[19].empty() && (!toInt(f[19], r.typeNumber) || r.typeNumber <= 0)) return false;
        if (f[19].empty() && !f[20].empty()) return false;
        r.typeName.assign(f[20].data(), f[20].size());
    }
    if (found == kColumnCount) r.driftText.assign(f[21].data(), f[21].size());
    return true;
}

std::string recordDateText(const RecordTime& t) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%04d%02d%02d", int(t.year), int(t.month), int(t.day));
    return buf;
}

std::string fileSafeComputerName(const std::string& computer) {
    std::string safe;
    // Unsigned, so the bytes of UTF-8 letters (0x80 and up) do not count as controls and pass
    // unchanged.
    for (unsigned char c : computer) {
        const bool bad = c < 0x21 || c == 0x7F || std::strchr("<>:\"/\\|?*,", c) != nullptr;
        safe += bad ? '_' : char(c);
    }
    while (!safe.empty() && (safe.back() == '.' || safe.back() == '_')) safe.pop_back();
    return safe.empty() ? "PC" : safe;
}

std::string recordFileName(const RecordTime& time, const std::string& computer) {
    return recordDateText(time) + "_" + fileSafeComputerName(computer) + ".csv";
}

std::string recordPictureName(const InspectionRecord& r) {
    const std::string date = recordDateText(r.time);
    char clock[32];
    std::snprintf(clock, sizeof clock, "%02d%02d%02d%03d", int(r.time.hour), int(r.time.minute), int(r.time.second),
                  int(r.time.millisecond));
    // The count keeps two verdicts within one millisecond apart. Time, computer, count and verdict
    // must be final before this call, since each is part of the name.
    return "pictures\\" + date + "\\" + fileSafeComputerName(r.computer) + "_" + date + "_" + clock + "_" +
           std::to_string(r.count) + (r.verdict == Verdict::Ok ? "_OK" : "_NG") + ".bmp";
}
