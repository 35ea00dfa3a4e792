// The inspection report's figures, apart from any drawing: counts, the mean
// and the two spreads of the mean hue, process capability and the individuals
// and moving-range (I-MR) control chart with its rule checks. Everything is
// gathered record by record in fixed-size state, whatever the size of the logs.
//
// Two passes over the same records: add() for the counts, means and moving
// ranges; then, once the control limits are fixed (phase I: from the OK
// inspections of the report's period, since an NG part is a known cause and
// would widen them), check() for every point's rule breaks and the chart.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "drift/control_rules.h"
#include "record/record_format.h"
#include "tools/probe/record_scan.h"

struct VerdictCount {
    std::uint64_t ok = 0;
    std::uint64_t ng = 0;
    std::uint64_t total() const { return ok + ng; }
    double ngRate() const { return total() == 0 ? 0.0 : double(ng) / double(total()); }
    void add(Verdict v) { v == Verdict::Ok ? ++ok : ++ng; }
};

// Mean and overall sample spread, updated one value at a time (Welford): no
// sum of squares to lose its digits over millions of records.
struct HueStats {
    std::uint64_t n = 0;
    double mean = 0;
    double m2 = 0;
    double min = 0;
    double max = 0;
    void add(double x);
    double sampleSigma() const;  // n - 1; 0 for fewer than two values
};

// Cp/Cpk (within sigma) or Pp/Ppk (overall sigma) against LSL = band.low and
// USL = band.high.
struct CapabilityIndex {
    bool valid = false;  // false without spread
    double spread = 0;   // Cp or Pp: (USL - LSL) / 6σ
    double centred = 0;  // Cpk or Ppk: min(USL - μ, μ - LSL) / 3σ
};

CapabilityIndex capabilityIndex(double mean, double sigma, const JudgementBand& band);

// The usual grades of an index.
enum class CapabilityGrade { None, Excellent, Adequate, Marginal, Inadequate };
CapabilityGrade capabilityGrade(bool valid, double index);  // >= 1.67, >= 1.33, >= 1.00, below

// The report's rules: every one of the chart's but two of three, which the
// report leaves to the drift watch on the line.
constexpr unsigned kReportRules = kBeyondLimits | kNineOnOneSide | kSixTrending | kRangeAboveLimit;

// The report's breaks of x, the next value of the series; range is set to
// its moving range (NaN for the first value).
unsigned checkRules(RuleState& state, double x, const ControlLimits& limits, double& range);

// The report's rules' chances summed: about 1.9% a point.
double anyRuleChance();

struct RuleCounts {
    std::uint64_t checked = 0;
    std::uint64_t points = 0;  // points with any break
    std::uint64_t beyond = 0;
    std::uint64_t nineOnOneSide = 0;
    std::uint64_t sixTrending = 0;
    std::uint64_t rangeAbove = 0;
    void add(unsigned breaks);
    // Out of control: more breaks than chance gives, in all or beyond the
    // limits alone (with few points a single one beyond them counts).
    bool allAboveChance() const { return aboveChance(points, checked, anyRuleChance()); }
    bool beyondAboveChance() const { return aboveChance(beyond, checked, ruleChance(kBeyondLimits)); }
    bool inControl() const { return !allAboveChance() && !beyondAboveChance(); }
};

struct ChartBucket {
    std::uint64_t n = 0;   // means that are numbers
    std::uint64_t ng = 0;
    std::uint64_t breaks = 0;  // points with a rule break
    float min = 0;
    float max = 0;
    double sum = 0;
    float rangeMax = 0;    // largest moving range
};

struct ChartPoint {
    std::int64_t millis;
    float mean;
    Verdict verdict;
    float range = 0;      // moving range; NaN for a series' first
    unsigned breaks = 0;  // RuleBreak bits
};

// A value over time: every inspection while there are few, and always the
// same number of time slices, so its size never depends on the log.
struct TrendChart {
    std::int64_t start = 0;  // millis of the first slice
    std::int64_t span = 1;   // millis covered
    std::size_t pointLimit = 0;
    std::vector<ChartBucket> buckets;
    std::vector<ChartPoint> points;
    bool overflowed = false;  // past pointLimit: draw the buckets

    void setUp(std::int64_t start, std::int64_t span, std::size_t bucketCount, std::size_t pointLimit);
    void add(const ChartPoint& point);
};

// A judgement band and a stretch of time it was in use: a station that
// goes over to another band and back starts a new span, so no band is drawn
// over the time another one judged.
struct BandSpan {
    JudgementBand band;
    std::int64_t firstMillis;
    std::int64_t lastMillis;
};

// The last value of each series a group holds (station + model), for its
// moving ranges; bounded: series past the limit are not paired.
struct SeriesValues {
    static constexpr std::size_t kLimit = 256;
    std::map<std::string, double> last;
    std::uint64_t unpaired = 0;  // values of series past the limit
};

// Where a station went over to another product type: the first record of
// the new one (0: none).
struct TypeChange {
    std::int64_t millis;
    std::int32_t number;
};

// Everything shown for one set of records: all of them, one station, one
// product type or one model.
struct ReportGroup {
    static constexpr int kBinsPerDegree = 10;
    static constexpr int kBins = 360 * kBinsPerDegree + 1;
    static constexpr std::size_t kBandSpansDrawn = 64;
    static constexpr std::size_t kTypeChangesDrawn = 64;

    std::string title;
    VerdictCount verdicts;
    HueStats hue;                     // means that are numbers only
    MovingRange movingRange;          // within each station + model series
    SeriesValues series;
    HueStats okHue;                   // the same of the OK inspections only,
    MovingRange okMovingRange;        // for the control limits
    SeriesValues okSeries;
    std::uint64_t notANumber = 0;     // empty regions
    bool anyBand = false;
    bool oneBand = true;              // every record judged against the same band
    JudgementBand band{0, 0};         // the first one seen
    std::vector<BandSpan> bands;      // the first kBandSpansDrawn spans
    std::map<std::string, std::size_t> openSpan;  // each station's span in its last record
    std::int64_t firstMillis = 0;
    std::int64_t lastMillis = 0;
    std::vector<std::uint32_t> histogram;  // 0.1 degree bins of the mean hue
    TrendChart trend;
    std::vector<TypeChange> typeChanges;  // the first kTypeChangesDrawn
    std::uint64_t typeChangesLeftOut = 0;
    // A product type's group: its number (0 for records without one) and
    // the name its newest record gives.
    std::int32_t typeNumber = 0;
    std::string typeName;
    std::int64_t typeNameMillis = 0;

    // Second pass (models only draw the chart; every group counts its breaks).
    ControlLimits limits;
    RuleCounts rules;
    TrendChart control;                          // the I-MR chart, over the group's own time
    std::map<std::string, RuleState> ruleState;  // per station (a model's series)

    ReportGroup();
    void add(const InspectionRecord& record, const std::string& seriesKey, std::int64_t millis);
    void addTypeChange(std::int64_t millis, std::int32_t number);

    double withinSigma() const { return movingRange.withinSigma(); }
    double overallSigma() const { return hue.sampleSigma(); }
    bool banded() const { return anyBand && oneBand; }
    CapabilityIndex within() const;   // Cp, Cpk; invalid with several bands
    CapabilityIndex overall() const;  // Pp, Ppk
};

struct NgEntry {
    std::int64_t millis = 0;
    std::uint64_t order = 0;  // reading order: ties broken stably
    InspectionRecord record;
};

struct ReportLimits {
    std::size_t ngRows = 1000;       // newest NG records listed
    std::size_t thumbnails = 200;    // newest NG pictures embedded
    std::size_t points = 2000;       // above this a chart shows time slices
    std::size_t buckets = 600;
    std::size_t groups = 32;         // stations, product types and models given a section each
};

class ReportData {
public:
    ReportData(const ScanPeriod& period, const ReportLimits& limits = ReportLimits());
    // First pass.
    void add(const InspectionRecord& record);
    // Second pass over the same records, in the same order: the first call
    // fixes each model's control limits.
    void check(const InspectionRecord& record);

    ScanPeriod period;
    ReportLimits limits;
    ReportGroup all;
    VerdictCount byHour[24];
    std::map<DayNumber, VerdictCount> byDay;
    std::vector<ReportGroup> stations;   // in order of first appearance
    std::vector<ReportGroup> models;     // never across product types
    // Product types, in order of first appearance; records without one form
    // a group of their own (number 0).
    std::vector<ReportGroup> types;
    std::vector<std::size_t> modelType;  // each model's index in types
    bool anyType = false;                // some record has a product type
    std::uint64_t ungroupedStations = 0; // records of stations past the limit
    std::uint64_t ungroupedModels = 0;
    std::uint64_t ungroupedTypes = 0;
    std::vector<NgEntry> newestNg;       // a min-heap on (millis, order) while gathering
    std::uint64_t ngTotal = 0;
    bool checked = false;                // the second pass has begun

    // The kept NG records, newest first.
    std::vector<NgEntry> ngNewestFirst() const;

private:
    void setUpGroup(ReportGroup& group, const std::string& title) const;
    void fixLimits();
    // True when r comes from the same station and model as the record before:
    // the keys below still hold (most records follow one of their own).
    bool sameSource(const InspectionRecord& r);

    struct Source {
        bool known = false;
        std::int32_t typeNumber = 0;
        std::string computer;
        std::int32_t modelHue = 0, tolerance = 0;
        JudgementBand band{0, 0};
        InspectionRegion region{0, 0, 0, 0};
    } source_;
    std::string modelKey_;
    std::string seriesKey_;
    ReportGroup* checkModel_ = nullptr;    // second pass: the source's model,
    ReportGroup* checkStation_ = nullptr;  // station
    ReportGroup* checkType_ = nullptr;     // product type
    RuleState* checkState_ = nullptr;      // and series

    std::map<std::string, std::size_t> stationIndex_;
    std::map<std::string, std::size_t> modelIndex_;
    std::map<std::int32_t, std::size_t> typeIndex_;
    std::map<std::string, std::int32_t> stationType_;  // each station's type in its last record
    std::uint64_t order_ = 0;
};

// The key of a record's model: its product type, hue, tolerance, band and
// region. The same model under two types is two models: control limits are
// never drawn from another type's inspections.
std::string modelKeyOf(const InspectionRecord& record);

// "品種 3：赤キャップ", "品種 3" without a name, "品種なし" for number 0.
std::string typeTitle(std::int32_t number, const std::string& name);
