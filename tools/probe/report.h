// The quality engineer's inspection report: figures gathered record by record
// in fixed-size tables (whatever the size of the logs), then one HTML page
// with inline SVG charts, readable on screen and on paper.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "record/record_format.h"
#include "tools/probe/record_scan.h"

struct VerdictCount {
    std::uint64_t ok = 0;
    std::uint64_t ng = 0;
    std::uint64_t total() const { return ok + ng; }
    double ngRate() const { return total() == 0 ? 0.0 : double(ng) / double(total()); }
    void add(Verdict v) { v == Verdict::Ok ? ++ok : ++ng; }
};

// Mean and sample spread, updated one value at a time (Welford): no sum of
// squares to lose its digits over millions of records.
struct HueStats {
    std::uint64_t n = 0;
    double mean = 0;
    double m2 = 0;
    double min = 0;
    double max = 0;
    void add(double x);
    double sampleSigma() const;  // n - 1; 0 for fewer than two values
};

struct Capability {
    bool valid = false;  // false when sigma is 0 or there are fewer than two values
    double cp = 0;
    double cpk = 0;
};

// Against LSL = band.low and USL = band.high.
Capability processCapability(const HueStats& stats, const JudgementBand& band);

struct ChartBucket {
    std::uint64_t n = 0;   // means that are numbers
    std::uint64_t ng = 0;
    float min = 0;
    float max = 0;
    double sum = 0;
};

struct ChartPoint {
    std::int64_t millis;
    float mean;
    Verdict verdict;
};

// The mean hue over the period: every inspection while there are few, and
// always the same number of time slices, so its size never depends on the log.
struct TrendChart {
    std::int64_t start = 0;  // millis of the period's first midnight
    std::int64_t span = 1;   // millis covered
    std::size_t pointLimit = 0;
    std::vector<ChartBucket> buckets;
    std::vector<ChartPoint> points;
    bool overflowed = false;  // past pointLimit: draw the buckets

    void setUp(std::int64_t start, std::int64_t span, std::size_t bucketCount, std::size_t pointLimit);
    void add(std::int64_t millis, float mean, Verdict verdict);
};

// A judgement band and when it was in use.
struct BandSpan {
    JudgementBand band;
    std::int64_t firstMillis;
    std::int64_t lastMillis;
};

// Everything shown for one set of records: all of them, one station or one model.
struct ReportGroup {
    static constexpr int kBinsPerDegree = 10;
    static constexpr int kBins = 360 * kBinsPerDegree + 1;
    static constexpr std::size_t kBandsDrawn = 8;

    std::string title;
    VerdictCount verdicts;
    HueStats hue;                     // means that are numbers only
    std::uint64_t notANumber = 0;     // empty regions
    bool anyBand = false;
    bool oneBand = true;              // every record judged against the same band
    JudgementBand band{0, 0};         // the first one seen
    std::vector<BandSpan> bands;      // the first kBandsDrawn distinct ones
    std::int64_t firstMillis = 0;
    std::int64_t lastMillis = 0;
    std::vector<std::uint32_t> histogram;  // 0.1 degree bins of the mean hue
    TrendChart trend;

    ReportGroup();
    void add(const InspectionRecord& record, std::int64_t millis);
};

struct NgEntry {
    std::int64_t millis = 0;
    std::uint64_t order = 0;  // reading order: ties broken stably
    InspectionRecord record;
};

struct ReportLimits {
    std::size_t ngRows = 1000;       // newest NG records listed
    std::size_t thumbnails = 200;    // newest NG pictures embedded
    std::size_t points = 2000;       // above this a trend chart shows buckets
    std::size_t buckets = 600;
    std::size_t groups = 32;         // stations, and models, given a section each
};

class ReportData {
public:
    ReportData(const ScanPeriod& period, const ReportLimits& limits = ReportLimits());
    void add(const InspectionRecord& record);

    ScanPeriod period;
    ReportLimits limits;
    ReportGroup all;
    VerdictCount byHour[24];
    std::map<DayNumber, VerdictCount> byDay;
    std::vector<ReportGroup> stations;   // in order of first appearance
    std::vector<ReportGroup> models;
    std::uint64_t ungroupedStations = 0; // records of stations past the limit
    std::uint64_t ungroupedModels = 0;
    std::vector<NgEntry> newestNg;       // a min-heap on (millis, order) while gathering
    std::uint64_t ngTotal = 0;

    // The kept NG records, newest first.
    std::vector<NgEntry> ngNewestFirst() const;

private:
    void setUpGroup(ReportGroup& group, const std::string& title) const;

    std::map<std::string, std::size_t> stationIndex_;
    std::map<std::string, std::size_t> modelIndex_;
    std::uint64_t order_ = 0;
};

// Where the report finds the pictures and how it links them.
class PictureSource {
public:
    virtual ~PictureSource() = default;
    // A data: URI of a small copy; empty when the picture is missing or unreadable.
    virtual std::string thumbnail(const std::string& picture) = 0;
    // The link from the report to the full picture ('/' separated, escaped
    // for a URL); empty when the file is not there.
    virtual std::string link(const std::string& picture) = 0;
};

// Pictures of a records folder, linked relative to the report file.
class FolderPictures : public PictureSource {
public:
    FolderPictures(const std::string& folder, const std::string& reportPath);
    std::string thumbnail(const std::string& picture) override;
    std::string link(const std::string& picture) override;

private:
    bool resolve(const std::string& picture, std::string& path);
    std::string folder_;
    std::string reportFolder_;
};

// A picture name from a record as the parts of a path below the folder;
// false for an absolute name, a drive, "." or "..": a record never points
// outside its folder.
bool pictureParts(const std::string& picture, std::vector<std::string>& parts);

// Text for HTML: & < > " ' escaped; control characters shown as '?'.
std::string htmlEscape(const std::string& text);

// Bytes of a URL path: everything but unreserved characters and '/' as %XX.
std::string urlEscape(const std::string& path);

std::string base64(const std::string& bytes);

// "—" when not valid, else two decimals.
std::string capabilityText(bool valid, double value);

std::string reportHtml(const ReportData& data, const ScanCounts& counts, PictureSource& pictures);
