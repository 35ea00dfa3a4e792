// One inspection record: what the operator saw for one verdict, as a line of
// the day's CSV file (UTF-8 with a BOM, CRLF, so Excel in Japanese opens it
// as it is). Writing and reading live together so the report reads exactly
// what the program writes.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "inspect/hue.h"
#include "inspect/trigger_source.h"

// Local wall-clock time, to the millisecond.
struct RecordTime {
    std::int32_t year = 0, month = 0, day = 0;
    std::int32_t hour = 0, minute = 0, second = 0, millisecond = 0;
};

struct InspectionRecord {
    RecordTime time;
    std::string computer;       // the station's computer name
    std::int32_t count = 0;     // the "No." shown
    TriggerSource trigger = TriggerSource::StartButton;
    float mean = 0;             // as judged, every bit kept
    std::int32_t modelHue = 0;
    std::int32_t tolerance = 0;
    JudgementBand band{0, 0};
    std::string percent;        // the label text as shown: "98%" or "---%"
    Verdict verdict = Verdict::Ok;
    InspectionRegion region{0, 0, 0, 0};
    std::int32_t frameWidth = 0;
    std::int32_t frameHeight = 0;
    double triggerToVerdictMs = 0;  // written with 0.001 ms resolution
    std::string picture;        // relative to the records folder, '\' separated; empty when none
    // The product type active when the frame was judged: 0 and empty with none.
    std::int32_t typeNumber = 0;
    std::string typeName;       // UTF-8
    // The drift watch's state after this inspection (UTF-8); empty with the watch off.
    std::string driftText;
};

// First bytes of every record file: the UTF-8 BOM and the header line.
std::string recordFileHeader();

// One record as a CSV line, CRLF included.
std::string recordLine(const InspectionRecord& record);

// Reads one line (a trailing CR LF is ignored) back into a
// record. False for the header, a partial or damaged line, or wrong columns:
// readers skip such lines. Lines of older versions, without the drift
// watch's column or also without the product type's two, read as records
// without them.
bool parseRecordLine(std::string_view line, InspectionRecord& record);

// Whether a line (BOM, CR LF already taken off) is a record file's header,
// of this version or of an older one: a day file keeps the header it was
// started with, and new lines are appended under it.
bool isRecordHeader(std::string_view line);

// "20261214": the date part of file names.
std::string recordDateText(const RecordTime& time);

// The computer name made safe for a file name: characters a Windows file name
// cannot hold, controls and blanks become '_'; empty becomes "PC".
std::string fileSafeComputerName(const std::string& computer);

// The day's record file of a station: "<yyyymmdd>_<computer>.csv".
std::string recordFileName(const RecordTime& time, const std::string& computer);

// A saved picture, relative to the records folder:
// "pictures\<yyyymmdd>\<computer>_<yyyymmdd>_<hhmmssmmm>_<count>_<OK|NG>.bmp".
std::string recordPictureName(const InspectionRecord& record);

const char* triggerSourceText(TriggerSource source);  // as written in the file

// A field Excel reads back as written: quoted when it holds a comma, a quote
// or a line break, with quotes doubled.
std::string csvField(const std::string& text);
// "2026-12-14 15:49:05.123", and back.
std::string recordTimeText(const RecordTime& time);
bool parseRecordTime(std::string_view text, RecordTime& time);
