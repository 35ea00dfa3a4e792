// Reading a records folder for the offline tools: the day files of every
// station, streamed in large chunks so memory stays the same whatever the
// size of the logs. Only whole lines count: a line without its line break (a
// recorder killed mid-write) is skipped like a damaged one.
#pragma once

#include <cstdint>
#include <functional>
#include <istream>
#include <string>
#include <string_view>
#include <vector>

#include "record/record_format.h"

// A calendar day as yyyymmdd, e.g. 20261214.
using DayNumber = std::int32_t;

DayNumber dayOf(const RecordTime& time);

// "2026-12-14" -> 20261214; false for anything else or a day that does not exist.
bool parseDayOption(const std::string& text, DayNumber& day);

// "20261214_LINE1.csv" -> 20261214; false when the name is not a day file.
bool recordFileDay(const std::string& fileName, DayNumber& day);

// Days since 1970-01-01 (proleptic Gregorian), for time axes.
std::int64_t daysSinceEpoch(DayNumber day);
DayNumber dayFromEpochDays(std::int64_t days);

// Milliseconds since 1970-01-01 00:00 of the local wall-clock time.
std::int64_t recordMillis(const RecordTime& time);

struct ScanPeriod {
    DayNumber from = 0;         // inclusive; 0 = no lower limit
    DayNumber to = 99991231;    // inclusive
    bool contains(DayNumber day) const { return day >= from && day <= to; }
};

struct ScanCounts {
    std::uint64_t records = 0;       // whole, parsed lines within the period
    std::uint64_t skippedLines = 0;  // damaged, partial or over-long lines
    std::uint64_t outsidePeriod = 0; // parsed records dated outside the period
    std::vector<std::string> filesRead;  // file names, in reading order
    DayNumber firstFileDay = 0;      // of the files read; 0 when none
    DayNumber lastFileDay = 0;
};

using RecordVisitor = std::function<void(const InspectionRecord&)>;

// Splits a byte stream into lines and parses each one. A leading BOM and the
// header line are passed over without counting; every other line that does
// not parse, the unterminated tail and lines longer than any record can be
// are counted as skipped.
class RecordLineReader {
public:
    RecordLineReader(const ScanPeriod& period, ScanCounts& counts, const RecordVisitor& visit);
    void feed(std::string_view bytes);
    void finish();  // end of one file: an unterminated tail is skipped

private:
    void line(std::string_view text);

    ScanPeriod period_;
    ScanCounts& counts_;
    const RecordVisitor& visit_;
    std::string pending_;  // the start of a line split across chunks
    bool overlong_ = false;
    bool firstLine_ = true;
    InspectionRecord record_;
};

// Streams one file through a reader. False when it cannot be opened or read.
bool scanRecordStream(std::istream& in, const ScanPeriod& period, ScanCounts& counts, const RecordVisitor& visit);

struct RecordFile {
    DayNumber day;
    std::string name;  // in the folder
};

// The day files of the folder whose day lies in the period, by day then name.
// False with a one-line reason when the folder cannot be listed.
bool listRecordFiles(const std::string& folder, const ScanPeriod& period, std::vector<RecordFile>& files,
                     std::string& error);

// The period narrowed to the days of the files where it was left open.
ScanPeriod periodOfFiles(const ScanPeriod& period, const std::vector<RecordFile>& files);

// Streams the listed files only: others are never opened. False with a
// one-line reason when one of them cannot be read.
bool scanRecordFiles(const std::string& folder, const std::vector<RecordFile>& files, const ScanPeriod& period,
                     ScanCounts& counts, const RecordVisitor& visit, std::string& error);
