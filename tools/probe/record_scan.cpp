/*
 * Turns a folder of day files into records handed one at a time to a visitor. Files are chosen and
 * sorted by the day in their names, then each is read in fixed-size chunks and cut into lines by
 * RecordLineReader, which drops what does not parse or lies outside the period and counts it.
 * ScanCounts is shared by reference through a whole scan, so its totals add up over the files.
 * Call listRecordFiles first: periodOfFiles and the first and last file days rely on its order by
 * day.
 */
#include "tools/probe/record_scan.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>

namespace fs = std::filesystem;

namespace {

// No record comes near this; a longer "line" is garbage and must not grow memory.
constexpr std::size_t kLongestLine = 64 * 1024;
constexpr std::size_t kChunkSize = 1 << 20;

// Reads exactly n ASCII digits. On failure value may already hold part of the number, so callers
// use it only after true. The callers here ask for two or four digits, far from overflowing 32
// bits.
bool digitsAt(const std::string& s, std::size_t at, std::size_t n, std::int32_t& value) {
    if (at + n > s.size()) return false;
    value = 0;
    for (std::size_t i = at; i < at + n; ++i) {
        if (s[i] < '0' || s[i] > '9') return false;
        value = value * 10 + (s[i] - '0');
    }
    return true;
}

// Month is checked before it indexes the table. 2024-02-29 passes, as 2024 divides by 4 and not by
// 100, giving 28 + 1 days; 1900-02-29 fails, as 1900 divides by 100 but not by 400.
bool realDay(std::int32_t y, std::int32_t m, std::int32_t d) {
    static const int lengths[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (y < 1 || m < 1 || m > 12 || d < 1) return false;
    const bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
    return d <= lengths[m - 1] + (m == 2 && leap ? 1 : 0);
}

// Lines are cut at '\n' alone, so a CRLF file leaves a '\r' that would spoil the comparison.
bool isHeader(std::string_view text) {
    if (!text.empty() && text.back() == '\r') text.remove_suffix(1);
    return isRecordHeader(text);
}

bool endsWithCsv(const std::string& name) {
    if (name.size() < 4) return false;
    std::string ext = name.substr(name.size() - 4);
    for (char& c : ext) c = char(std::tolower(static_cast<unsigned char>(c)));
    return ext == ".csv";
}

}  // namespace

DayNumber dayOf(const RecordTime& t) { return t.year * 10000 + t.month * 100 + t.day; }

bool parseDayOption(const std::string& text, DayNumber& day) {
    std::int32_t y, m, d;
    if (text.size() != 10 || text[4] != '-' || text[7] != '-' || !digitsAt(text, 0, 4, y) ||
        !digitsAt(text, 5, 2, m) || !digitsAt(text, 8, 2, d) || !realDay(y, m, d))
        return false;
    day = y * 10000 + m * 100 + d;
    return true;
}

bool recordFileDay(const std::string& name, DayNumber& day) {
    std::int32_t y, m, d;
    // The shortest name accepted has 14 characters, such as 20261214_A.csv: the day, an
    // underscore, one character and the extension. The size test comes first so that name[8]
    // exists.
    if (name.size() < 8 + 1 + 1 + 4 || name[8] != '_' || !endsWithCsv(name) || !digitsAt(name, 0, 4, y) ||
        !digitsAt(name, 4, 2, m) || !digitsAt(name, 6, 2, d) || !realDay(y, m, d))
        return false;
    day = y * 10000 + m * 100 + d;
    return true;
}

// Howard Hinnant's days-from-civil.
std::int64_t daysSinceEpoch(DayNumber day) {
    std::int64_t y = day / 10000;
    const std::int64_t m = day / 100 % 100;
    const std::int64_t d = day % 100;
    // The year is taken to start in March, which puts the leap day last. For 19700101 y becomes
    // 1969, so era = 4, yoe = 369, doy = 306 and doe = 135080; 4 * 146097 + 135080 - 719468 = 0.
    y -= m <= 2;
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const std::int64_t yoe = y - era * 400;
    const std::int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

DayNumber dayFromEpochDays(std::int64_t z) {
    z += 719468;
    // Division truncates toward zero, so a negative z is shifted first to round down; otherwise
    // days before the first era would land in the wrong one.
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const std::int64_t doe = z - era * 146097;
    const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const std::int64_t mp = (5 * doy + 2) / 153;
    const std::int64_t d = doy - (153 * mp + 2) / 5 + 1;
    const std::int64_t m = mp + (mp < 10 ? 3 : -9);
    const std::int64_t y = yoe + era * 400 + (m <= 2);
    return DayNumber(y * 10000 + m * 100 + d);
}

std::int64_t recordMillis(const RecordTime& t) {
    return ((daysSinceEpoch(dayOf(t)) * 24 + t.hour) * 60 + t.minute) * 60000 + std::int64_t(t.second) * 1000 +
           t.millisecond;
}

RecordLineReader::RecordLineReader(const ScanPeriod& period, ScanCounts& counts, const RecordVisitor& visit)
    : period_(period), counts_(counts), visit_(visit) {}

void RecordLineReader::line(std::string_view text) {
    // The BOM and header are looked for on a file's first line alone. A first line that is not a
    // header falls through and is parsed as a record, without its BOM.
    if (firstLine_) {
        firstLine_ = false;
        if (text.size() >= 3 && std::memcmp(text.data(), "\xEF\xBB\xBF", 3) == 0) text.remove_prefix(3);
        if (isHeader(text)) return;
    }
    if (text.empty() || (text.size() == 1 && text[0] == '\r')) return;  // a blank line holds no record
    if (!parseRecordLine(text, record_)) {
        ++counts_.skippedLines;
        return;
    }
    if (!period_.contains(dayOf(record_.time))) {
        ++counts_.outsidePeriod;
        return;
    }
    ++counts_.records;
    visit_(record_);
}

void RecordLineReader::feed(std::string_view bytes) {
    while (!bytes.empty()) {
        const std::size_t nl = bytes.find('\n');
        if (nl == std::string_view::npos) {
            // No line break in what is left: keep it for the next chunk. Once the limit is passed
            // the text is dropped and just the flag remains, so memory stays bounded until a '\n'
            // arrives.
            if (!overlong_) {
                if (pending_.size() + bytes.size() > kLongestLine) {
                    overlong_ = true;
                    pending_.clear();
                } else {
                    pending_.append(bytes.data(), bytes.size());
                }
            }
            return;
        }
        // This '\n' ends the over-long line, which counts once however many chunks it filled. It
        // also uses up the first-line chance, so a later line is not taken for the header.
        if (overlong_) {
            ++counts_.skippedLines;
            overlong_ = false;
            firstLine_ = false;
        } else if (pending_.empty()) {
            line(bytes.substr(0, nl));
        } else if (pending_.size() + nl > kLongestLine) {
            ++counts_.skippedLines;
            pending_.clear();
            firstLine_ = false;
        } else {
            pending_.append(bytes.data(), nl);
            line(pending_);
            pending_.clear();
        }
        bytes.remove_prefix(nl + 1);
    }
}

// Resets the reader for another file: firstLine_ is set again so that the next file's BOM and
// header are passed over too.
void RecordLineReader::finish() {
    if (overlong_ || !pending_.empty()) ++counts_.skippedLines;
    overlong_ = false;
    pending_.clear();
    firstLine_ = true;
}

bool scanRecordStream(std::istream& in, const ScanPeriod& period, ScanCounts& counts, const RecordVisitor& visit) {
    RecordLineReader reader(period, counts, visit);
    std::unique_ptr<char[]> chunk(new char[kChunkSize]);
    while (in) {
        in.read(chunk.get(), std::streamsize(kChunkSize));
        const std::streamsize got = in.gcount();
        // The last read usually comes up short and sets both eof and fail, yet its bytes are
        // valid; gcount tells how many to feed.
        if (got > 0) reader.feed(std::string_view(chunk.get(), std::size_t(got)));
    }
    reader.finish();
    return in.eof() && !in.bad();
}

bool listRecordFiles(const std::string& folder, const ScanPeriod& period, std::vector<RecordFile>& files,
                     std::string& error) {
    const fs::path dir = fs::u8path(folder);
    std::error_code ec;
    if (!fs::is_directory(dir, ec)) {
        error = folder + ": not a folder";
        return false;
    }
    fs::directory_iterator it(dir, ec), end;
    for (; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().u8string();
        DayNumber day;
        if (recordFileDay(name, day) && period.contains(day)) files.push_back({day, name});
    }
    // Catches a failure to open the folder as well as one while stepping through it, since both
    // leave ec set and end the loop.
    if (ec) {
        error = folder + ": cannot list the folder";
        return false;
    }
    std::sort(files.begin(), files.end(), [](const RecordFile& a, const RecordFile& b) {
        return a.day != b.day ? a.day < b.day : a.name < b.name;
    });
    return true;
}

ScanPeriod periodOfFiles(const ScanPeriod& period, const std::vector<RecordFile>& files) {
    ScanPeriod p = period;
    if (files.empty()) return p;
    // A limit still at its default counts as open. The files must be sorted by day, because front
    // and back are taken as the earliest and latest.
    if (p.from == ScanPeriod().from) p.from = files.front().day;
    if (p.to == ScanPeriod().to) p.to = files.back().day;
    return p;
}

bool scanRecordFiles(const std::string& folder, const std::vector<RecordFile>& files, const ScanPeriod& period,
                     ScanCounts& counts, const RecordVisitor& visit, std::string& error) {
    const fs::path dir = fs::u8path(folder);
    for (const RecordFile& f : files) {
        const fs::path path = dir / fs::u8path(f.name);
        std::error_code ec;
        std::ifstream in;
        if (fs::is_regular_file(path, ec)) in.open(path, std::ios::binary);
        if (!in.is_open() || !in) {
            error = f.name + ": cannot read the file";
            return false;
        }
        // Noted before the scan, so a file that fails midway is still listed, and the records it
        // gave have already reached the visitor.
        counts.filesRead.push_back(f.name);
        if (counts.firstFileDay == 0) counts.firstFileDay = f.day;
        counts.lastFileDay = f.day;
        if (!scanRecordStream(in, period, counts, visit)) {
            error = f.name + ": cannot read the file";
            return false;
        }
    }
    return true;
}
