// The day's inspection records as the scenarios read them: today's file of
// the station and its lines read back with the product's own reader.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "record/record_format.h"
#include "tests/e2e/e2e_support.h"

namespace e2e {

inline RecordTime today(int daysBack = 0) {
    FILETIME ft;
    GetSystemTimeAsFileTime(&ft);
    ULARGE_INTEGER u{};
    u.LowPart = ft.dwLowDateTime;
    u.HighPart = ft.dwHighDateTime;
    u.QuadPart -= ULONGLONG(daysBack) * 24 * 3600 * 10000000ULL;
    ft.dwLowDateTime = u.LowPart;
    ft.dwHighDateTime = u.HighPart;
    FILETIME local;
    FileTimeToLocalFileTime(&ft, &local);
    SYSTEMTIME t;
    FileTimeToSystemTime(&local, &t);
    RecordTime r;
    r.year = t.wYear;
    r.month = t.wMonth;
    r.day = t.wDay;
    return r;
}

inline std::wstring recordFile(const Run& run) {
    return run.path(L"records") + L"\\" + wide(recordFileName(today(), computerName()));
}

struct RecordFile {
    bool exists = false;
    std::string bytes;
    std::vector<InspectionRecord> records;
    std::vector<std::string> bad;  // terminated lines that did not read back
};

inline RecordFile readRecords(const std::wstring& path) {
    RecordFile f;
    f.exists = readFile(path, f.bytes);
    // The header of this version, or of an older one that started the file.
    std::size_t at = 0;
    const std::size_t end = f.bytes.find("\r\n");
    if (f.bytes.compare(0, 3, "\xEF\xBB\xBF") == 0 && end != std::string::npos &&
        isRecordHeader(std::string_view(f.bytes).substr(3, end - 3)))
        at = end + 2;
    while (at < f.bytes.size()) {
        const std::size_t nl = f.bytes.find('\n', at);
        if (nl == std::string::npos) break;  // still being written
        const std::string line = f.bytes.substr(at, nl + 1 - at);
        InspectionRecord r;
        if (line.size() >= 2 && line[line.size() - 2] == '\r' && parseRecordLine(line, r))
            f.records.push_back(r);
        else
            f.bad.push_back(line);
        at = nl + 1;
    }
    return f;
}

inline bool waitRecords(const std::wstring& path, std::size_t count, DWORD timeoutMs = kWaitMs) {
    return waitUntil([&] { return readRecords(path).records.size() >= count; }, timeoutMs);
}

}  // namespace e2e
