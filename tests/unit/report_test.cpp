// quorlin-probe report and retune: reading a records folder however damaged
// its files are, the figures of a small log worked out by hand, the HTML
// page's escaping, pictures and caps, and the tolerance what-if.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

#include "inspect/hue.h"
#include "record/record_format.h"
#include "tools/probe/bmp.h"
#include "tools/probe/record_scan.h"
#include "tools/probe/report.h"
#include "tools/probe/retune.h"

namespace fs = std::filesystem;

namespace {

InspectionRecord makeRecord(DayNumber day, int hour, int minute, const std::string& station, int count, float mean,
                            int modelHue, int tolerance) {
    InspectionRecord r;
    r.time = {day / 10000, day / 100 % 100, day % 100, hour, minute, 0, 0};
    r.computer = station;
    r.count = count;
    r.trigger = TriggerSource::Key;
    r.mean = mean;
    r.modelHue = modelHue;
    r.tolerance = tolerance;
    r.band = makeJudgementBand(modelHue, tolerance);
    std::int32_t percent = 0;
    r.percent = hueRatioPercent(mean, modelHue, percent) ? std::to_string(percent) + "%" : "---%";
    r.verdict = judgeHue(mean, r.band);
    r.region = {10, 20, 60, 40};
    r.frameWidth = 640;
    r.frameHeight = 480;
    r.triggerToVerdictMs = 50;
    if (r.verdict == Verdict::Ng) r.picture = recordPictureName(r);
    return r;
}

// The hand-worked log: two stations (A, B), two days, hours 9 and 10, and a
// model change on A on the second day (120 ± 5 -> 122 ± 4).
std::vector<InspectionRecord> handLog() {
    return {
        makeRecord(20261214, 9, 10, "A", 1, 120.0f, 120, 5),  // OK
        makeRecord(20261214, 9, 20, "A", 2, 126.0f, 120, 5),  // NG (above 125)
        makeRecord(20261214, 10, 5, "B", 1, 118.0f, 120, 5),  // OK
        makeRecord(20261214, 10, 15, "B", 2, 122.0f, 120, 5), // OK
        makeRecord(20261215, 9, 30, "A", 3, 121.0f, 122, 4),  // OK (118..126)
        makeRecord(20261215, 9, 40, "A", 4, 117.0f, 122, 4),  // NG (below 118)
        makeRecord(20261215, 10, 45, "B", 3, 124.0f, 120, 5), // OK
        makeRecord(20261215, 10, 50, "B", 4, 114.5f, 120, 5), // NG (below 115)
    };
}

class TempFolder {
public:
    TempFolder() {
        std::random_device seed;
        std::mt19937_64 rng((std::uint64_t(seed()) << 32) ^ seed());
        dir = fs::temp_directory_path() / ("quorlin-report-" + std::to_string(rng()));
        fs::create_directories(dir);
    }
    ~TempFolder() {
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
    std::string u8() const { return dir.u8string(); }
    void write(const std::string& name, const std::string& bytes) const {
        const fs::path path = dir / fs::u8path(name);
        fs::create_directories(path.parent_path());
        std::ofstream out(path, std::ios::binary);
        out.write(bytes.data(), std::streamsize(bytes.size()));
    }
    fs::path dir;
};

std::string lines(const std::vector<InspectionRecord>& records) {
    std::string s;
    for (const InspectionRecord& r : records) s += recordLine(r);
    return s;
}

struct Scanned {
    ScanCounts counts;
    std::vector<InspectionRecord> records;
};

Scanned scanBytes(const std::string& bytes, ScanPeriod period = ScanPeriod()) {
    Scanned s;
    std::istringstream in(bytes);
    EXPECT_TRUE(scanRecordStream(in, period, s.counts, [&](const InspectionRecord& r) { s.records.push_back(r); }));
    return s;
}

Scanned scanFolder(const TempFolder& folder, ScanPeriod period = ScanPeriod()) {
    Scanned s;
    std::vector<RecordFile> files;
    std::string error;
    EXPECT_TRUE(listRecordFiles(folder.u8(), period, files, error)) << error;
    EXPECT_TRUE(scanRecordFiles(folder.u8(), files, periodOfFiles(period, files), s.counts,
                                [&](const InspectionRecord& r) { s.records.push_back(r); }, error))
        << error;
    return s;
}

// Both passes, as quorlin-probe report makes them.
ReportData dataOf(const std::vector<InspectionRecord>& records, ScanPeriod period, ReportLimits limits = {}) {
    ReportData d(period, limits);
    for (const InspectionRecord& r : records) d.add(r);
    for (const InspectionRecord& r : records) d.check(r);
    return d;
}

// --- Reading -----------------------------------------------------------------

TEST(ReportScan, HostileFilesCountOnlyWholeGoodLines) {
    const std::vector<InspectionRecord> log = handLog();
    const std::string good = recordLine(log[0]);                 // CRLF
    const std::string body = good.substr(0, good.size() - 2);    // no line break
    const std::string header = recordFileHeader();
    const std::string headerNoBom = header.substr(3);
    std::string garbage;
    for (int i = 0; i < 300; ++i) garbage += char(i * 37 % 256 == '\n' ? 0 : i * 37 % 256);
    struct Case {
        const char* name;
        std::string bytes;
        std::uint64_t records;
        std::uint64_t skipped;
    } cases[] = {
        {"empty file", "", 0, 0},
        {"only the header", header, 0, 0},
        {"header without its line break", header.substr(0, header.size() - 2), 0, 1},
        {"no BOM", headerNoBom + good + good, 2, 0},
        {"no header at all", good + good, 2, 0},
        {"partial last line that parses", header + good + body, 1, 1},
        {"last line cut mid-field", header + good + good.substr(0, 40), 1, 1},
        {"CRLF and LF mixed", header + body + "\n" + good + body + "\n", 3, 0},
        {"bare CR ending is not a line break", header + body + "\r", 0, 1},
        {"one column too many", header + body + ",x\r\n" + good, 1, 1},
        // (one column fewer is a line of the version before the drift watch)
        {"two columns too few", header + body.substr(0, body.rfind(',', body.rfind(',') - 1)) + "\r\n" + good, 1, 1},
        {"garbage bytes between records", header + good + garbage + "\r\n" + std::string(5, '\0') + "\n" + good, 2, 2},
        {"a second header mid-file is damaged", header + good + header + good, 2, 1},
        {"blank lines hold nothing", header + "\r\n\n" + good, 1, 0},
    };
    for (const Case& c : cases) {
        const Scanned s = scanBytes(c.bytes);
        EXPECT_EQ(s.counts.records, c.records) << c.name;
        EXPECT_EQ(s.counts.skippedLines, c.skipped) << c.name;
        EXPECT_EQ(s.records.size(), c.records) << c.name;
    }
}

TEST(ReportScan, LinesSplitAcrossChunksReadTheSame) {
    const std::string bytes = recordFileHeader() + lines(handLog()) + "broken,line\r\n" + recordLine(handLog()[1]);
    const Scanned whole = scanBytes(bytes);
    ASSERT_EQ(whole.counts.records, 9u);
    ASSERT_EQ(whole.counts.skippedLines, 1u);
    for (std::size_t step : {1u, 2u, 7u, 160u}) {
        ScanCounts counts;
        std::vector<InspectionRecord> got;
        const RecordVisitor visit = [&](const InspectionRecord& r) { got.push_back(r); };
        RecordLineReader reader(ScanPeriod(), counts, visit);
        for (std::size_t at = 0; at < bytes.size(); at += step) reader.feed(std::string_view(bytes).substr(at, step));
        reader.finish();
        EXPECT_EQ(counts.records, 9u) << step;
        EXPECT_EQ(counts.skippedLines, 1u) << step;
        ASSERT_EQ(got.size(), 9u);
        EXPECT_EQ(got[8].count, handLog()[1].count);
        EXPECT_EQ(recordLine(got[3]), recordLine(handLog()[3]));
    }
}

TEST(ReportScan, OverlongGarbageIsOneSkippedLineAndKeepsNothing) {
    // 8 MB without a line break, then a good line: the garbage is dropped as
    // it streams, not collected.
    const std::string good = recordLine(handLog()[0]);
    const Scanned s = scanBytes(std::string(8u << 20, 'x') + "\n" + good + std::string(3u << 20, '\xFF'));
    EXPECT_EQ(s.counts.records, 1u);
    EXPECT_EQ(s.counts.skippedLines, 2u);
}

TEST(ReportScan, HugeFileStreamsToTheEnd) {
    TempFolder folder;
    const std::vector<InspectionRecord> log = handLog();
    std::string block;
    for (int i = 0; i < 64; ++i) block += lines(log);
    std::uint64_t written = 0;
    {
        std::ofstream out(folder.dir / "20261214_BIG.csv", std::ios::binary);
        const std::string header = recordFileHeader();
        out.write(header.data(), std::streamsize(header.size()));
        while (written < (50u << 20)) {
            out.write(block.data(), std::streamsize(block.size()));
            written += block.size();
        }
        out << "2026-12-14 23:59";  // killed mid-write
    }
    ScanPeriod period;
    period.from = 20261214;
    period.to = 20261215;
    std::uint64_t ng = 0;
    ScanCounts counts;
    std::vector<RecordFile> files;
    std::string error;
    ASSERT_TRUE(listRecordFiles(folder.u8(), period, files, error));
    ASSERT_TRUE(scanRecordFiles(folder.u8(), files, period, counts,
                                [&](const InspectionRecord& r) { ng += r.verdict == Verdict::Ng; }, error));
    const std::uint64_t lineCount = written / block.size() * 64 * log.size();
    EXPECT_EQ(counts.records, lineCount);
    EXPECT_EQ(ng, lineCount * 3 / 8);
    EXPECT_EQ(counts.skippedLines, 1u);
}

TEST(ReportScan, OnlyDayFilesInThePeriodAreOpened) {
    TempFolder folder;
    const std::vector<InspectionRecord> log = handLog();
    folder.write("20261214_A.csv", recordFileHeader() + recordLine(log[0]) + recordLine(log[1]));
    folder.write("20261215_A.csv", recordFileHeader() + recordLine(log[4]));
    folder.write("20261215_B.CSV", recordFileHeader() + recordLine(log[6]));
    // Outside the period: a folder with a day file's name would fail if it were opened.
    fs::create_directories(folder.dir / "20261213_A.csv");
    fs::create_directories(folder.dir / "20261216_A.csv");
    // Not day files at all.
    for (const char* name : {"notes.csv", "2026121_A.csv", "20261314_A.csv", "20261214_.csv", "20261214_A.txt",
                             "20260230_A.csv", "x20261214_A.csv"})
        folder.write(name, "garbage\n");
    ScanPeriod period;
    ASSERT_TRUE(parseDayOption("2026-12-14", period.from));
    ASSERT_TRUE(parseDayOption("2026-12-15", period.to));
    const Scanned s = scanFolder(folder, period);
    EXPECT_EQ(s.counts.filesRead, (std::vector<std::string>{"20261214_A.csv", "20261215_A.csv", "20261215_B.CSV"}));
    EXPECT_EQ(s.counts.records, 4u);
    EXPECT_EQ(s.counts.skippedLines, 0u);

    // Without limits the folders are in the period: opening them fails, with the name.
    std::vector<RecordFile> files;
    std::string error;
    ASSERT_TRUE(listRecordFiles(folder.u8(), ScanPeriod(), files, error));
    ScanCounts counts;
    EXPECT_FALSE(scanRecordFiles(folder.u8(), files, ScanPeriod(), counts, [](const InspectionRecord&) {}, error));
    EXPECT_EQ(error, "20261213_A.csv: cannot read the file");
}

TEST(ReportScan, RecordsAreFilteredByTheirOwnDay) {
    TempFolder folder;
    std::vector<InspectionRecord> log = handLog();
    // A record of the 15th in the 14th's file (a clock set back, a hand edit).
    folder.write("20261214_A.csv", recordFileHeader() + recordLine(log[0]) + recordLine(log[4]));
    ScanPeriod period;
    period.from = period.to = 20261214;
    const Scanned s = scanFolder(folder, period);
    EXPECT_EQ(s.counts.records, 1u);
    EXPECT_EQ(s.counts.outsidePeriod, 1u);
}

TEST(ReportScan, DayTexts) {
    DayNumber d = 0;
    EXPECT_TRUE(parseDayOption("2024-02-29", d));
    EXPECT_EQ(d, 20240229);
    for (const char* bad : {"2026-02-29", "2026-13-01", "2026-1-01", "20261214", "2026-12-14x", "", "2026/12/14"})
        EXPECT_FALSE(parseDayOption(bad, d)) << bad;
    for (DayNumber day : {19700101, 20000229, 20261231, 20270101, 21000301}) {
        EXPECT_EQ(dayFromEpochDays(daysSinceEpoch(day)), day);
    }
    EXPECT_EQ(daysSinceEpoch(19700101), 0);
    EXPECT_EQ(daysSinceEpoch(20270101) - daysSinceEpoch(20261231), 1);
}

// --- Figures worked by hand --------------------------------------------------

TEST(ReportFigures, HandLogCountsAndRates) {
    const ReportData d = dataOf(handLog(), ScanPeriod{20261214, 20261215});
    // 8 records: NG are A No.2 (126), A No.4 (117 under 122 ± 4), B No.4 (114.5).
    EXPECT_EQ(d.all.verdicts.ok, 5u);
    EXPECT_EQ(d.all.verdicts.ng, 3u);
    EXPECT_DOUBLE_EQ(d.all.verdicts.ngRate(), 0.375);
    // 9 h: A No.1, 2 (14th), A No.3, 4 (15th): 2 OK, 2 NG. 10 h: B's four: 3 OK, 1 NG.
    EXPECT_EQ(d.byHour[9].ok, 2u);
    EXPECT_EQ(d.byHour[9].ng, 2u);
    EXPECT_DOUBLE_EQ(d.byHour[9].ngRate(), 0.5);
    EXPECT_EQ(d.byHour[10].ok, 3u);
    EXPECT_DOUBLE_EQ(d.byHour[10].ngRate(), 0.25);
    for (int h : {0, 8, 11, 23}) EXPECT_EQ(d.byHour[h].total(), 0u) << h;
    // 14th: 3 OK, 1 NG; 15th: 2 OK, 2 NG.
    ASSERT_EQ(d.byDay.size(), 2u);
    EXPECT_DOUBLE_EQ(d.byDay.at(20261214).ngRate(), 0.25);
    EXPECT_DOUBLE_EQ(d.byDay.at(20261215).ngRate(), 0.5);
    ASSERT_EQ(d.stations.size(), 2u);
    EXPECT_EQ(d.stations[0].title, "A");
    EXPECT_EQ(d.stations[0].verdicts.ng, 2u);
    EXPECT_EQ(d.stations[1].verdicts.ng, 1u);
    ASSERT_EQ(d.models.size(), 2u);
    EXPECT_EQ(d.models[0].verdicts.total(), 6u);
    EXPECT_EQ(d.models[1].verdicts.total(), 2u);
    EXPECT_FALSE(d.all.oneBand);
    EXPECT_EQ(d.ngTotal, 3u);
}

TEST(ReportFigures, HandLogMeanSigmaAndCapability) {
    const ReportData d = dataOf(handLog(), ScanPeriod{20261214, 20261215});
    struct Case {
        const char* name;
        const ReportGroup& group;
        double mu, variance, pp, ppk;
        double mrBar, cp, cpk;  // within: moving ranges of each station's consecutive inspections
    } cases[] = {
        // Model 120 ± 5 (LSL 115, USL 125): 120, 126, 118, 122, 124, 114.5.
        // μ = 724.5 / 6 = 120.75; deviations -0.75 5.25 -2.75 1.25 3.25 -6.25,
        // squares sum 86.875, s² = 86.875 / 5 = 17.375, σ = 4.168333.
        // Pp = 10 / (6σ) = 0.399840; Ppk = min(4.25, 5.75) / (3σ) = 0.339864.
        // Series A: 120, 126 (MR 6); B: 118, 122, 124, 114.5 (MR 4, 2, 9.5).
        // MR̄ = 21.5 / 4 = 5.375, σ = 5.375 / 1.128 = 4.765071;
        // Cp = 10 / (6σ) = 0.349767; Cpk = 4.25 / (3σ) = 0.297302.
        {"model 120", d.models[0], 120.75, 17.375, 0.399840, 0.339864, 5.375, 0.349767, 0.297302},
        // Model 122 ± 4 (LSL 118, USL 126): 121, 117. μ = 119, s² = (4 + 4) / 1 = 8,
        // σ = 2.828427. Pp = 8 / (6σ) = 0.471405; Ppk = min(7, 1) / (3σ) = 0.117851.
        // One pair: MR̄ = 4, σ = 3.546099; Cp = 8 / (6σ) = 0.376; Cpk = 1 / (3σ) = 0.094.
        {"model 122", d.models[1], 119.0, 8.0, 0.471405, 0.117851, 4.0, 0.376, 0.094},
        // Station B, all model 120: 118, 122, 124, 114.5. μ = 478.5 / 4 = 119.625;
        // deviations -1.625 2.375 4.375 -5.125, squares sum 53.6875,
        // s² = 17.895833, σ = 4.230347. Pp = 10 / (6σ) = 0.393979;
        // Ppk = min(5.375, 4.625) / (3σ) = 0.364430.
        // MR̄ = 15.5 / 3 = 5.166667, σ = 4.580378; Cp = 0.363871; Cpk = 4.625 / (3σ) = 0.336581.
        {"station B", d.stations[1], 119.625, 53.6875 / 3, 0.393979, 0.364430, 15.5 / 3, 0.363871, 0.336581},
    };
    for (const Case& c : cases) {
        EXPECT_NEAR(c.group.hue.mean, c.mu, 1e-12) << c.name;
        EXPECT_NEAR(c.group.overallSigma(), std::sqrt(c.variance), 1e-12) << c.name;
        EXPECT_NEAR(c.group.movingRange.average(), c.mrBar, 1e-12) << c.name;
        EXPECT_NEAR(c.group.withinSigma(), c.mrBar / 1.128, 1e-12) << c.name;
        ASSERT_TRUE(c.group.oneBand) << c.name;
        const CapabilityIndex overall = c.group.overall(), within = c.group.within();
        ASSERT_TRUE(overall.valid && within.valid) << c.name;
        EXPECT_NEAR(overall.spread, c.pp, 1e-6) << c.name;
        EXPECT_NEAR(overall.centred, c.ppk, 1e-6) << c.name;
        EXPECT_NEAR(within.spread, c.cp, 1e-6) << c.name;
        EXPECT_NEAR(within.centred, c.cpk, 1e-6) << c.name;
    }
    // All eight: μ = 962.5 / 8, but two bands, so no single capability. The
    // moving ranges are still each station's and model's own: 6, 4 (A, 122),
    // 4, 2, 9.5, so MR̄ = 25.5 / 5; never A's 126 against its 121 under another model.
    EXPECT_NEAR(d.all.hue.mean, 120.3125, 1e-12);
    EXPECT_EQ(d.all.hue.min, 114.5);
    EXPECT_EQ(d.all.hue.max, 126.0);
    EXPECT_NEAR(d.all.movingRange.average(), 5.1, 1e-12);
    EXPECT_FALSE(d.all.within().valid);
    EXPECT_FALSE(d.all.overall().valid);
    // Model 120's limits from its OK inspections only: A 120 (126 is NG), B 118,
    // 122, 124 (114.5 is NG). CL = 484 / 4 = 121; OK pairs only on B: 4, 2, so
    // MR̄ = 3: 121 ± 2.66 × 3, MR UCL 3.267 × 3. Every point, NG too, inside them.
    const ControlLimits& l = d.models[0].limits;
    ASSERT_TRUE(l.valid);
    EXPECT_NEAR(l.centre, 121.0, 1e-12);
    EXPECT_NEAR(l.movingRange, 3.0, 1e-12);
    EXPECT_NEAR(l.upper, 128.98, 1e-9);
    EXPECT_NEAR(l.lower, 113.02, 1e-9);
    EXPECT_NEAR(l.rangeUpper, 9.801, 1e-9);
    EXPECT_EQ(d.models[0].rules.checked, 6u);
    EXPECT_EQ(d.all.rules.points, 0u);
}

TEST(ReportFigures, CapabilityNeedsSpreadAndIsGraded) {
    const JudgementBand band{115, 125};
    struct Case {
        const char* name;
        std::vector<double> values;
        bool valid;
    } cases[] = {
        {"none", {}, false},
        {"one value", {120}, false},
        {"no spread", {120, 120, 120}, false},
        {"two values", {119, 121}, true},
    };
    for (const Case& c : cases) {
        HueStats s;
        for (double v : c.values) s.add(v);
        const CapabilityIndex cap = capabilityIndex(s.mean, s.sampleSigma(), band);
        EXPECT_EQ(cap.valid, c.valid) << c.name;
        EXPECT_EQ(capabilityText(cap.valid, cap.spread) == "—", !c.valid) << c.name;
    }
    EXPECT_EQ(capabilityText(true, 1.3349), "1.33");
    struct Grade {
        bool valid;
        double index;
        CapabilityGrade grade;
    } grades[] = {
        {true, 2.0, CapabilityGrade::Excellent},   {true, 1.67, CapabilityGrade::Excellent},
        {true, 1.669, CapabilityGrade::Adequate},  {true, 1.33, CapabilityGrade::Adequate},
        {true, 1.329, CapabilityGrade::Marginal},  {true, 1.0, CapabilityGrade::Marginal},
        {true, 0.999, CapabilityGrade::Inadequate}, {true, -0.5, CapabilityGrade::Inadequate},
        {false, 2.0, CapabilityGrade::None},
    };
    for (const Grade& g : grades) EXPECT_EQ(capabilityGrade(g.valid, g.index), g.grade) << g.index;
}

TEST(ReportFigures, ControlRulesOnHandMadeSeries) {
    // Centre 10, MR̄ 1: I limits 7.34 .. 12.66, MR UCL 3.267.
    const ControlLimits limits = controlLimits(10.0, 1.0);
    ASSERT_TRUE(limits.valid);
    EXPECT_NEAR(limits.lower, 7.34, 1e-12);
    EXPECT_NEAR(limits.upper, 12.66, 1e-12);
    EXPECT_NEAR(limits.rangeUpper, 3.267, 1e-12);
    const unsigned B = kBeyondLimits, N = kNineOnOneSide, S = kSixTrending, R = kRangeAboveLimit;
    struct Case {
        const char* name;
        std::vector<double> values;
        std::vector<unsigned> breaks;
    } cases[] = {
        {"nine above: the 9th and 10th", {10.5, 10.2, 10.5, 10.2, 10.5, 10.2, 10.5, 10.2, 10.5, 10.2},
         {0, 0, 0, 0, 0, 0, 0, 0, N, N}},
        {"eight above, one on the line, eight more", {11, 10.5, 11, 10.5, 11, 10.5, 11, 10.5, 10, 11, 10.5, 11, 10.5,
                                                        11, 10.5, 11, 10.5},
         std::vector<unsigned>(17, 0)},
        {"six rising: the 6th and 7th", {8.0, 8.5, 9.0, 9.5, 10.5, 11.0, 11.5}, {0, 0, 0, 0, 0, S, S}},
        {"six falling", {11.5, 11.0, 10.5, 9.5, 9.0, 8.5}, {0, 0, 0, 0, 0, S}},
        {"a repeat ends the rise", {8.0, 8.5, 9.0, 9.0, 9.5, 10.5, 11.0}, std::vector<unsigned>(7, 0)},
        {"beyond 3 sigma, both sides", {10, 12.7, 12.6, 7.3}, {0, B, 0, B | R}},
        {"a jump inside the limits", {9, 12.4, 11}, {0, R, 0}},
        {"just inside the limits", {10, 12.65, 10, 7.35}, {0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        RuleState state;
        ASSERT_EQ(c.values.size(), c.breaks.size()) << c.name;
        for (std::size_t i = 0; i < c.values.size(); ++i) {
            double range = 0;
            EXPECT_EQ(checkRules(state, c.values[i], limits, range), c.breaks[i]) << c.name << " point " << i + 1;
            if (i == 0)
                EXPECT_TRUE(std::isnan(range)) << c.name;
            else
                EXPECT_DOUBLE_EQ(range, std::fabs(c.values[i] - c.values[i - 1])) << c.name;
        }
    }
    // No spread, no limits: nothing is flagged.
    RuleState state;
    double range = 0;
    EXPECT_FALSE(controlLimits(10.0, 0.0).valid);
    EXPECT_EQ(checkRules(state, 99.0, controlLimits(10.0, 0.0), range), 0u);
}

// --- The page ------------------------------------------------------------------

class FakePictures : public PictureSource {
public:
    std::string thumbnail(const std::string& picture) override {
        ++thumbnails;
        return picture.find("No4") != std::string::npos ? std::string() : "data:image/bmp;base64,Qk0=";
    }
    std::string link(const std::string& picture) override {
        return picture.find("gone") != std::string::npos ? std::string() : "p/" + urlEscape(picture);
    }
    int thumbnails = 0;
};

TEST(ReportFigures, RulesFollowEachStationsOwnSeries) {
    // A rises 116 .. 121 while B, in between, holds 120.5: one model, read A, B, A, B...
    // μ = (711 + 723) / 12 = 119.5; MR̄ = (5 × 1 + 5 × 0) / 10 = 0.5:
    // limits 119.5 ± 1.33 = 118.17 .. 120.83, MR UCL 1.6335.
    // A: 116, 117, 118 below the LCL, 121 above it and the 6th rise. B: nothing.
    std::vector<InspectionRecord> log;
    for (int i = 0; i < 6; ++i) {
        log.push_back(makeRecord(20261214, 9, 2 * i, "A", i + 1, 116.0f + float(i), 120, 5));
        log.push_back(makeRecord(20261214, 9, 2 * i + 1, "B", i + 1, 120.5f, 120, 5));
    }
    const ReportData d = dataOf(log, ScanPeriod{20261214, 20261214});
    ASSERT_EQ(d.models.size(), 1u);
    const ReportGroup& m = d.models[0];
    EXPECT_NEAR(m.limits.centre, 119.5, 1e-12);
    EXPECT_NEAR(m.limits.movingRange, 0.5, 1e-12);
    EXPECT_EQ(m.rules.checked, 12u);
    EXPECT_EQ(m.rules.points, 4u);
    EXPECT_EQ(m.rules.beyond, 4u);
    EXPECT_EQ(m.rules.sixTrending, 1u);
    EXPECT_EQ(m.rules.nineOnOneSide + m.rules.rangeAbove, 0u);
    EXPECT_EQ(d.stations[0].rules.points, 4u);
    EXPECT_EQ(d.stations[1].rules.points, 0u);
    EXPECT_EQ(d.all.rules.points, 4u);
    // The chart holds every point with its breaks and moving range.
    ASSERT_EQ(m.control.points.size(), 12u);
    EXPECT_EQ(m.control.points[10].breaks, unsigned(kBeyondLimits | kSixTrending));  // A's 121
    EXPECT_EQ(m.control.points[11].range, 0.0f);                                     // B's last
    EXPECT_TRUE(std::isnan(m.control.points[1].range));                              // B's first
    FakePictures pictures;
    const std::string html = reportHtml(d, ScanCounts(), pictures);
    EXPECT_NE(html.find("管理図のルールに外れた点が 4 件（33.3%）あり、偶然で出る目安（約 0.22 件）を大きく超えています"),
              std::string::npos);
    // Station A's section warns too, and says where the chart is.
    EXPECT_NE(html.find("<h2>端末：A</h2>"), std::string::npos);
    EXPECT_NE(html.find("原因を調べてください。", html.find("<h2>端末：A</h2>")), std::string::npos);
    EXPECT_NE(html.find("管理図は「工程能力」の節にあります。"), std::string::npos);
}

TEST(ReportFigures, ChanceRatesOfTheRules) {
    // Per point, for independent normal values.
    EXPECT_NEAR(ruleChance(kBeyondLimits), 0.0027, 0.00005);
    EXPECT_NEAR(ruleChance(kNineOnOneSide), 0.0039, 0.00005);
    EXPECT_NEAR(ruleChance(kSixTrending), 0.0028, 0.00005);
    EXPECT_NEAR(ruleChance(kRangeAboveLimit), 0.0092, 0.00005);
    EXPECT_NEAR(anyRuleChance(), 0.0186, 0.0001);
    struct Case {
        std::uint64_t count, checked;
        double p;
        bool above;
    } cases[] = {
        {0, 0, 0.0186, false},
        {0, 12, 0.0027, false},
        {1, 12, 0.0027, true},      // E 0.03: one point beyond the limits is already too many
        {1, 100, 0.0027, false},    // E 0.27, E + 3√E = 1.83
        {2, 100, 0.0027, true},
        {5, 100, 0.0186, false},    // E 1.86, E + 3√E = 5.95
        {6, 100, 0.0186, true},
        {14300, 750000, 0.0186, false},  // E 13950 + 354
        {14400, 750000, 0.0186, true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(aboveChance(c.count, c.checked, c.p), c.above) << c.count << " of " << c.checked;
}

// One station's OK inspections of model 120 ± 5, one a second.
std::vector<InspectionRecord> seriesOf(const std::vector<float>& means) {
    std::vector<InspectionRecord> log;
    for (std::size_t i = 0; i < means.size(); ++i) {
        InspectionRecord r = makeRecord(20261214, 9, int(i / 60), "A", int(i + 1), means[i], 120, 5);
        r.time.second = int(i % 60);
        log.push_back(r);
    }
    return log;
}

TEST(ReportFigures, RuleBreaksJudgedAgainstChance) {
    // Stable: independent normal values, σ 0.5. A few points break a rule by
    // chance, no more: a plain note, no warning.
    std::mt19937 rng(7);
    std::normal_distribution<float> normal(120.0f, 0.5f);
    std::vector<float> stable(1000);
    for (float& v : stable) v = normal(rng);
    FakePictures pictures;
    const ReportData s = dataOf(seriesOf(stable), ScanPeriod{20261214, 20261214});
    EXPECT_GT(s.models[0].rules.points, 0u);
    EXPECT_TRUE(s.models[0].rules.inControl());
    const std::string quiet = reportHtml(s, ScanCounts(), pictures);
    EXPECT_EQ(quiet.find("大きく超えています"), std::string::npos);
    EXPECT_NE(quiet.find("安定した工程でも偶然で出る程度"), std::string::npos);

    // The same, with the last 100 shifted up by 1.5σ: long runs above the
    // centre line, far more breaks than chance.
    std::vector<float> shifted = stable;
    for (std::size_t i = 900; i < shifted.size(); ++i) shifted[i] += 0.75f;
    const ReportData d = dataOf(seriesOf(shifted), ScanPeriod{20261214, 20261214});
    EXPECT_FALSE(d.models[0].rules.inControl());
    EXPECT_NE(reportHtml(d, ScanCounts(), pictures).find("偶然で出る目安"), std::string::npos);

    // Many stable series of 100: a false warning stays rare (about 3%; with
    // every break counted as a sign, most of them warned).
    int warned = 0;
    for (int run = 0; run < 200; ++run) {
        std::vector<float> v(100);
        for (float& x : v) x = normal(rng);
        if (!dataOf(seriesOf(v), ScanPeriod{20261214, 20261214}).models[0].rules.inControl()) ++warned;
    }
    EXPECT_LE(warned, 15);
}

TEST(ReportFigures, ControlLimitsLeaveTheNgPartsOut) {
    // Ten good parts near 120 and two of the wrong colour at 100 and 140.
    // From the OK ones: CL 120, MR̄ 0.5, limits 118.67 .. 121.33; both NG
    // points beyond them. With the NG parts in, MR̄ would be about 9 and the
    // limits some ±24 wide, hiding both.
    const std::vector<float> means = {120.0f, 120.5f, 120.0f, 119.5f, 120.0f, 100.0f, 120.5f,
                                      120.0f, 140.0f, 119.5f, 120.0f, 120.0f};
    const ReportData d = dataOf(seriesOf(means), ScanPeriod{20261214, 20261214});
    const ReportGroup& m = d.models[0];
    // OK: 120 120.5 120 119.5 120 120.5 120 119.5 120 120 (sum 1200); pairs
    // across the NG parts: 0.5 0.5 0.5 0.5 0.5 0.5 0.5 0.5 0 -> 4 / 9.
    EXPECT_NEAR(m.limits.centre, 120.0, 1e-6);
    EXPECT_NEAR(m.limits.movingRange, 4.0 / 9.0, 1e-6);
    EXPECT_NEAR(m.limits.lower, 120.0 - 2.66 * 4.0 / 9.0, 1e-6);
    EXPECT_EQ(m.rules.checked, 12u);
    EXPECT_EQ(m.rules.beyond, 2u);
    ASSERT_EQ(m.control.points.size(), 12u);
    EXPECT_TRUE(m.control.points[5].breaks & kBeyondLimits);
    EXPECT_TRUE(m.control.points[8].breaks & kBeyondLimits);
    EXPECT_FALSE(m.rules.inControl());
    // Capability keeps the NG parts: σ from every pair, NG included.
    EXPECT_GT(m.movingRange.average(), 5.0);
    FakePictures pictures;
    const std::string html = reportHtml(d, ScanCounts(), pictures);
    EXPECT_NE(html.find("管理限界は期間中の OK の検査から求め"), std::string::npos);
}

TEST(ReportFigures, StreamingSigmaKeepsItsDigits) {
    // Values near 200 with a spread of 0.001: a sum of squares would lose it all.
    HueStats s;
    for (int i = 0; i < 1000000; ++i) s.add(200.0 + (i % 2 ? 0.001 : -0.001));
    EXPECT_NEAR(s.mean, 200.0, 1e-9);
    EXPECT_NEAR(s.sampleSigma(), 0.001 * std::sqrt(1000000.0 / 999999.0), 1e-9);
}

TEST(ReportFigures, NgListKeepsTheNewestInBoundedMemory) {
    ReportLimits limits;
    limits.ngRows = 2;
    std::vector<InspectionRecord> log = handLog();
    // Read out of time order, as day files of several stations are.
    std::swap(log[1], log[7]);
    const ReportData d = dataOf(log, ScanPeriod{20261214, 20261215}, limits);
    EXPECT_EQ(d.ngTotal, 3u);
    const std::vector<NgEntry> ng = d.ngNewestFirst();
    ASSERT_EQ(ng.size(), 2u);
    EXPECT_EQ(ng[0].record.computer, "B");  // 15th 10:50
    EXPECT_EQ(ng[1].record.count, 4);       // A, 15th 09:40
    EXPECT_EQ(ng[1].record.computer, "A");
}

TEST(ReportFigures, ChartTurnsToBucketsWhenPointsRunOut) {
    ReportLimits limits;
    limits.points = 5;
    limits.buckets = 2;  // one a day
    const ReportData d = dataOf(handLog(), ScanPeriod{20261214, 20261215}, limits);
    const TrendChart& t = d.all.trend;
    EXPECT_TRUE(t.overflowed);
    EXPECT_TRUE(t.points.empty());
    ASSERT_EQ(t.buckets.size(), 2u);
    EXPECT_EQ(t.buckets[0].n, 4u);
    EXPECT_EQ(t.buckets[0].ng, 1u);
    EXPECT_EQ(t.buckets[0].min, 118.0f);
    EXPECT_EQ(t.buckets[0].max, 126.0f);
    EXPECT_EQ(t.buckets[1].min, 114.5f);
    EXPECT_DOUBLE_EQ(t.buckets[1].sum, 121.0 + 117.0 + 124.0 + 114.5);
    // Each station has its own chart: A has four inspections, still points.
    const TrendChart& a = d.stations[0].trend;
    EXPECT_FALSE(a.overflowed);
    ASSERT_EQ(a.points.size(), 4u);
    EXPECT_EQ(a.points[3].mean, 117.0f);
    EXPECT_EQ(a.points[3].verdict, Verdict::Ng);
    // A ran two bands, each drawn over the time it was in use.
    ASSERT_EQ(d.stations[0].bands.size(), 2u);
    EXPECT_EQ(d.stations[0].bands[1].band.low, 118);
    EXPECT_EQ(d.stations[0].bands[0].lastMillis, recordMillis(handLog()[1].time));
    EXPECT_EQ(d.stations[0].bands[1].firstMillis, recordMillis(handLog()[4].time));
}

TEST(ReportHtml, PageSizeDoesNotGrowWithTheLog) {
    // A few or very many inspections: the chart switches to time slices and
    // the NG list is capped, so the page stays small.
    FakePictures pictures;
    std::size_t sizes[2];
    const int perDay[2] = {30, 30000};  // 1,590 points, then 1.59 million
    for (int k = 0; k < 2; ++k) {
        ReportData d(ScanPeriod{20260101, 20261231});
        // Both passes see the same records; the control chart slices too.
        for (bool check : {false, true}) {
            InspectionRecord r = makeRecord(20260101, 0, 0, "A", 0, 120.0f, 120, 5);
            for (int day = 0; day < 365; day += 7) {
                const DayNumber dn = dayFromEpochDays(daysSinceEpoch(20260101) + day);
                r.time = {dn / 10000, dn / 100 % 100, dn % 100, 0, 0, 0, 0};
                for (int i = 0; i < perDay[k]; ++i) {
                    r.time.hour = i * 24 / perDay[k];
                    r.mean = 120.0f + float(i % 13) - 6.0f;
                    r.verdict = judgeHue(r.mean, r.band);
                    check ? d.check(r) : d.add(r);
                }
            }
        }
        EXPECT_EQ(d.models[0].control.overflowed, k == 1);
        sizes[k] = reportHtml(d, ScanCounts(), pictures).size();
    }
    EXPECT_LT(sizes[0], 1000000u);
    EXPECT_LT(sizes[1], 1000000u);
}

TEST(ReportHtml, TextFromTheFilesIsEscaped) {
    std::vector<InspectionRecord> log = handLog();
    log[1].computer = "<script>alert('x')</script>&\"";
    log[1].percent = "<b>";
    log[1].picture = "pictures\\\"><img src=x onerror=1>.bmp";
    const ReportData d = dataOf(log, ScanPeriod{20261214, 20261215});
    FakePictures pictures;
    const std::string html = reportHtml(d, ScanCounts(), pictures);
    EXPECT_EQ(html.find("<script"), std::string::npos);
    EXPECT_EQ(html.find("<b>"), std::string::npos);
    EXPECT_EQ(html.find("onerror=1>"), std::string::npos);
    EXPECT_NE(html.find("&lt;script&gt;alert(&#39;x&#39;)&lt;/script&gt;&amp;&quot;"), std::string::npos);
    EXPECT_EQ(html.find("http://"), html.find("http://www.w3.org/2000/svg"));  // the SVG namespace only
    EXPECT_EQ(html.find("https://"), std::string::npos);
    EXPECT_EQ(htmlEscape(std::string("a\x01\x7F" "b", 4)), "a??b");
}

TEST(ReportHtml, SectionsAndFigures) {
    const ReportData d = dataOf(handLog(), ScanPeriod{20261214, 20261215});
    ScanCounts counts;
    counts.records = 8;
    counts.skippedLines = 2;
    FakePictures pictures;
    const std::string html = reportHtml(d, counts, pictures);
    for (const char* heading : {"検査レポート", "概要", "時間ごとの判定", "日ごとの判定", "平均色相の推移",
                                "平均色相の分布", "工程能力", "NG一覧", "端末：A", "端末：B",
                                "モデル：モデル色相 122 ± 4"})
        EXPECT_NE(html.find(heading), std::string::npos) << heading;
    EXPECT_NE(html.find("2026-12-14 〜 2026-12-15"), std::string::npos);
    EXPECT_NE(html.find("<tr><th>読み飛ばした行</th><td class=\"n\">2</td></tr>"), std::string::npos);
    EXPECT_NE(html.find("<td>09時</td><td class=\"n\">2</td><td class=\"n\">2</td><td class=\"n\">4</td>"
                        "<td class=\"n\">50.00%</td>"),
              std::string::npos);
    EXPECT_NE(html.find("<td>2026-12-14</td><td class=\"n\">3</td><td class=\"n\">1</td><td class=\"n\">4</td>"
                        "<td class=\"n\">25.00%</td>"),
              std::string::npos);
    for (const char* figure : {"<th>Pp（全体）</th><td class=\"n\">0.40</td><td>不足（1.00 未満）",  // model 120
                               "<th>Cp（工程内）</th><td class=\"n\">0.35</td>",
                               "<th>Ppk（全体）</th><td class=\"n\">0.12</td>",  // model 122
                               "<th>Cpk（工程内）</th><td class=\"n\">0.09</td>",
                               "値が 6 件しかありません", "NG 2 件も工程の出力として計算に含めています",
                               "管理図（I-MR）", "UCL 128.98", "LCL 113.02",
                               // Two bands mixed: no unlabelled spec lines in the overall histogram.
                               "規格の線（LSL、USL）はモデルごとの分布にだけ示します",
                               "<table class=\"nglist\"><thead><tr><th>日時</th>"})
        EXPECT_NE(html.find(figure), std::string::npos) << figure;
    // All: two bands, so no single index; the page says where they are.
    const std::string all = html.substr(html.find("<h2>工程能力</h2>"));
    EXPECT_LT(all.find("工程能力はモデルごとに示します"), all.find("Cp（工程内）"));
    EXPECT_NE(html.find("<svg"), std::string::npos);
    EXPECT_NE(html.find("@media print"), std::string::npos);
}

TEST(ReportHtml, NgListShowsWhyEachLineIsNg) {
    // Just past the band: three decimals would print the limit itself.
    std::vector<InspectionRecord> log = {makeRecord(20261214, 9, 0, "A", 1, 125.0004f, 120, 5),
                                         makeRecord(20261214, 9, 1, "A", 2, 114.99999f, 120, 5)};
    ASSERT_EQ(log[0].verdict, Verdict::Ng);
    ASSERT_EQ(log[1].verdict, Verdict::Ng);
    FakePictures pictures;
    const std::string html = reportHtml(dataOf(log, ScanPeriod{20261214, 20261214}), ScanCounts(), pictures);
    const std::string rows = html.substr(html.find("<h2>NG一覧</h2>"));
    EXPECT_NE(rows.find(">125.0004<"), std::string::npos);
    EXPECT_NE(rows.find(">114.99999<"), std::string::npos);
    EXPECT_NE(rows.find("120 ± 5（115〜125）"), std::string::npos);
}

TEST(ReportHtml, NgPicturesThumbnailsLinksAndCaps) {
    std::vector<InspectionRecord> log = handLog();
    log[7].picture = "pictures\\gone.bmp";  // B No.4: missing
    log[5].picture = "pictures\\No4.bmp";   // A No.4: there, but unreadable
    ReportLimits limits;
    limits.ngRows = 3;
    limits.thumbnails = 2;
    const ReportData d = dataOf(log, ScanPeriod{20261214, 20261215}, limits);
    FakePictures pictures;
    const std::string html = reportHtml(d, ScanCounts(), pictures);
    // Newest first: B No.4 (missing), A No.4 (unreadable), A No.2 (past the thumbnail cap: a link).
    const std::size_t list = html.find("<h2>NG一覧</h2>");
    ASSERT_NE(list, std::string::npos);
    const std::string rows = html.substr(list);
    std::size_t first = rows.find("画像なし");
    ASSERT_NE(first, std::string::npos);
    EXPECT_NE(rows.find("画像なし", first + 1), std::string::npos);
    EXPECT_LT(rows.find(">B<"), rows.find(">A<"));
    EXPECT_NE(rows.find("<a href=\"p/pictures%5C20261214%5CA_20261214_092000000_2_NG.bmp\">画像</a>"),
              std::string::npos);
    EXPECT_EQ(rows.find("<img"), std::string::npos);  // neither thumbnail could be made
    EXPECT_EQ(pictures.thumbnails, 1);                 // the missing one is not even tried
    EXPECT_NE(rows.find("NG 3 件"), std::string::npos);

    limits.ngRows = 2;
    limits.thumbnails = 1;
    log = handLog();
    const std::string capped = reportHtml(dataOf(log, ScanPeriod{20261214, 20261215}, limits), ScanCounts(), pictures);
    EXPECT_NE(capped.find("新しい 2 件を示します（ほか 1 件）"), std::string::npos);
    EXPECT_NE(capped.find("画像の縮小表示は新しい 1 件まで"), std::string::npos);
    const std::size_t img = capped.find("<img class=\"thumb\" src=\"data:image/bmp;base64,");
    ASSERT_NE(img, std::string::npos);
    EXPECT_EQ(capped.find("<img", img + 1), std::string::npos);
}

TEST(ReportHtml, PictureNamesStayInsideTheFolder) {
    struct Case {
        const char* picture;
        bool ok;
    } cases[] = {
        {"pictures\\20261214\\A_1_NG.bmp", true},
        {"pictures/20261214/A_1_NG.bmp", true},
        {"", false},
        {"\\pictures\\a.bmp", false},
        {"C:\\Windows\\a.bmp", false},
        {"pictures\\..\\..\\a.bmp", false},
        {"pictures\\.\\a.bmp", false},
        {"pictures\\\\a.bmp", false},
        {"pictures\\a.bmp\\", false},
        {"pictures\\a\x01.bmp", false},
    };
    for (const Case& c : cases) {
        std::vector<std::string> parts;
        EXPECT_EQ(pictureParts(c.picture, parts), c.ok) << c.picture;
    }
}

TEST(ReportHtml, FolderPicturesLinkRelativeToTheReport) {
    TempFolder folder;
    FrameImage image;
    image.width = 320;
    image.height = 240;
    image.pixels.assign(std::size_t(320) * 240 * 3, 0);
    for (std::size_t i = 0; i < image.pixels.size(); i += 3) image.pixels[i + 2] = 200;  // red
    folder.write("記録/pictures/20261214/検査1_20261214_NG.bmp", encodeBmp24(image));
    folder.write("記録/pictures/20261214/broken_NG.bmp", "BMnonsense");
    fs::create_directories(folder.dir / "out");
    FolderPictures pictures((folder.dir / fs::u8path("記録")).u8string(), (folder.dir / "out" / "r.html").u8string());

    EXPECT_EQ(pictures.link("pictures\\20261214\\検査1_20261214_NG.bmp"),
              "../" + urlEscape("記録") + "/pictures/20261214/" + urlEscape("検査1_20261214_NG.bmp"));
    EXPECT_EQ(pictures.link("pictures\\20261214\\missing.bmp"), "");
    EXPECT_EQ(pictures.link("..\\out\\r.html"), "");
    EXPECT_EQ(pictures.thumbnail("pictures\\20261214\\broken_NG.bmp"), "");
    EXPECT_EQ(pictures.thumbnail("pictures\\20261214\\missing.bmp"), "");

    const std::string thumb = pictures.thumbnail("pictures\\20261214\\検査1_20261214_NG.bmp");
    const std::string prefix = "data:image/bmp;base64,";
    ASSERT_EQ(thumb.compare(0, prefix.size(), prefix), 0);
    EXPECT_LT(thumb.size(), 40000u);
    EXPECT_EQ(urlEscape("a b#?%/x"), "a%20b%23%3F%25/x");
    EXPECT_EQ(base64("Ma"), "TWE=");
    EXPECT_EQ(base64("Man"), "TWFu");
    EXPECT_EQ(base64("M"), "TQ==");
}

// --- Retune ---------------------------------------------------------------------

// --- Product types -------------------------------------------------------------

InspectionRecord ofType(InspectionRecord r, int number, const std::string& name) {
    r.typeNumber = number;
    r.typeName = name;
    return r;
}

// One station, the same model (120 ± 5, the same region) under two types:
// type 1 holds 119 120 121 120 (μ 120, MR̄ 1), then the line goes over to
// type 2 at 09:04, which holds 122 123 122 123 (μ 122.5, MR̄ 1). Mixed, the
// limits would centre on 121.25 with MR̄ 8 / 7.
std::vector<InspectionRecord> twoTypeLog() {
    const float means[] = {119, 120, 121, 120, 122, 123, 122, 123};
    std::vector<InspectionRecord> log;
    for (int i = 0; i < 8; ++i)
        log.push_back(ofType(makeRecord(20261214, 9, i, "A", i + 1, means[i], 120, 5), i < 4 ? 1 : 2,
                             i < 4 ? "赤キャップ" : "青キャップ"));
    return log;
}

TEST(ReportTypes, EachTypeHasItsOwnFiguresAndLimits) {
    const std::vector<InspectionRecord> log = twoTypeLog();
    const ReportData d = dataOf(log, ScanPeriod{20261214, 20261214});
    EXPECT_TRUE(d.anyType);
    ASSERT_EQ(d.types.size(), 2u);
    EXPECT_EQ(d.types[0].title, "品種 1：赤キャップ");
    EXPECT_EQ(d.types[1].title, "品種 2：青キャップ");
    EXPECT_EQ(d.types[0].verdicts.total(), 4u);
    EXPECT_NEAR(d.types[0].hue.mean, 120.0, 1e-12);
    EXPECT_NEAR(d.types[1].hue.mean, 122.5, 1e-12);
    // No moving range across the change, for the types nor for the whole.
    EXPECT_EQ(d.types[1].movingRange.pairs, 3u);
    EXPECT_NEAR(d.types[1].movingRange.average(), 1.0, 1e-12);
    EXPECT_EQ(d.all.movingRange.pairs, 6u);
    // Cp of type 1: 10 / (6 × 1 / 1.128).
    EXPECT_NEAR(d.types[0].within().spread, 10.0 * 1.128 / 6.0, 1e-9);
    // The same model under two types is two models, each with its own limits.
    ASSERT_EQ(d.models.size(), 2u);
    EXPECT_EQ(d.modelType, (std::vector<std::size_t>{0, 1}));
    EXPECT_NEAR(d.models[0].limits.centre, 120.0, 1e-12);
    EXPECT_NEAR(d.models[1].limits.centre, 122.5, 1e-12);
    EXPECT_NEAR(d.models[1].limits.movingRange, 1.0, 1e-12);
    EXPECT_NEAR(d.models[1].limits.lower, 122.5 - 2.66, 1e-9);
    // Type 2's first point starts a series of its own: no moving range.
    ASSERT_EQ(d.models[1].control.points.size(), 4u);
    EXPECT_TRUE(std::isnan(d.models[1].control.points[0].range));
    EXPECT_EQ(d.types[0].rules.checked, 4u);
    EXPECT_EQ(d.types[1].rules.checked, 4u);
    EXPECT_EQ(d.all.rules.points, 0u);  // mixed limits would flag type 2's run
    // The change is marked where type 2 begins, on the whole and the station.
    ASSERT_EQ(d.all.typeChanges.size(), 1u);
    EXPECT_EQ(d.all.typeChanges[0].millis, recordMillis(log[4].time));
    EXPECT_EQ(d.all.typeChanges[0].number, 2);
    ASSERT_EQ(d.stations[0].typeChanges.size(), 1u);
    EXPECT_TRUE(d.types[0].typeChanges.empty());
}

TEST(ReportTypes, PageGivesEachTypeItsSectionAndMarksTheChange) {
    const ReportData d = dataOf(twoTypeLog(), ScanPeriod{20261214, 20261214});
    FakePictures pictures;
    const std::string html = reportHtml(d, ScanCounts(), pictures);
    for (const char* piece :
         {"<tr><th>品種</th><td>品種 1：赤キャップ、品種 2：青キャップ</td></tr>", "<h2>品種ごとの判定</h2>",
          "<td>品種 2：青キャップ</td><td class=\"n\">4</td><td class=\"n\">0</td>", "<h2>品種 1：赤キャップ</h2>",
          "<h2>品種 2：青キャップ</h2>", "class=\"typechange\"", ">品種 2</text>", "紫の縦線は品種の切り替わり"})
        EXPECT_NE(html.find(piece), std::string::npos) << piece;
    // Each type's section draws its own chart with its own limits.
    const std::size_t one = html.find("<h2>品種 1：赤キャップ</h2>"), two = html.find("<h2>品種 2：青キャップ</h2>");
    ASSERT_LT(one, two);
    const std::string first = html.substr(one, two - one), second = html.substr(two);
    EXPECT_NE(first.find("CL 120.00"), std::string::npos);
    EXPECT_NE(second.find("CL 122.50"), std::string::npos);
    EXPECT_EQ(html.find("CL 121.25"), std::string::npos);
    EXPECT_EQ(html.find("工程能力は品種ごとに示します"), std::string::npos);  // one band for both
    // Type 2 judged against its own band: the whole points to the types for the figures.
    std::vector<InspectionRecord> banded = twoTypeLog();
    for (std::size_t i = 4; i < banded.size(); ++i) {
        banded[i].modelHue = 122;
        banded[i].tolerance = 4;
        banded[i].band = makeJudgementBand(122, 4);
    }
    const std::string mixed = reportHtml(dataOf(banded, ScanPeriod{20261214, 20261214}), ScanCounts(), pictures);
    EXPECT_NE(mixed.find("工程能力は品種ごとに示します"), std::string::npos);
    EXPECT_NE(mixed.find("規格の線（LSL、USL）は品種ごとの分布にだけ示します"), std::string::npos);
    EXPECT_EQ(mixed.find("<h2>モデル："), std::string::npos);
    // One model per type: no model sections repeating the type sections.
    EXPECT_EQ(html.find("<h2>モデル："), std::string::npos);
    // The type's own trend has no change in it.
    EXPECT_EQ(first.find("class=\"typechange\""), std::string::npos);
}

TEST(ReportTypes, BandIsNotDrawnWhileAnotherTypeJudges) {
    // A: type 1 (115..125) at 09:00-09:03, type 2 (118..126) at 09:04-09:07,
    // type 1 again at 09:08-09:09. B's file, read after A's, stays on type 1
    // at 09:01, 09:02 and 09:05.
    std::vector<InspectionRecord> log;
    for (int i = 0; i < 10; ++i) {
        const bool second = i >= 4 && i < 8;
        log.push_back(ofType(makeRecord(20261214, 9, i, "A", i + 1, second ? 122.0f : 120.0f, second ? 122 : 120,
                                        second ? 4 : 5),
                             second ? 2 : 1, second ? "青" : "赤"));
    }
    for (int minute : {1, 2, 5})
        log.push_back(ofType(makeRecord(20261214, 9, minute, "B", minute, 121.0f, 120, 5), 1, "赤"));
    const ReportData d = dataOf(log, ScanPeriod{20261214, 20261214});
    const std::int64_t nine = recordMillis(log[0].time);
    // "low-high first..last" in minutes past nine.
    const auto spansOf = [&](const ReportGroup& g) {
        std::vector<std::string> s;
        for (const BandSpan& b : g.bands)
            s.push_back(std::to_string(b.band.low) + "-" + std::to_string(b.band.high) + " " +
                        std::to_string((b.firstMillis - nine) / 60000) + ".." +
                        std::to_string((b.lastMillis - nine) / 60000));
        return s;
    };
    using Spans = std::vector<std::string>;
    // Type 1's band stops where type 2 begins and starts again after it; B
    // on the same band meanwhile stretches the first span, adding none.
    EXPECT_EQ(spansOf(d.all), (Spans{"115-125 0..5", "118-126 4..7", "115-125 8..9"}));
    EXPECT_EQ(spansOf(d.stations[0]), (Spans{"115-125 0..3", "118-126 4..7", "115-125 8..9"}));
    EXPECT_EQ(spansOf(d.stations[1]), (Spans{"115-125 1..5"}));
    // Type 1's own section judged with no other band in between.
    EXPECT_EQ(spansOf(d.types[0]), (Spans{"115-125 0..9"}));
    // Drawn on the whole trend: three bands, each limit named once.
    FakePictures pictures;
    const std::string html = reportHtml(d, ScanCounts(), pictures);
    const std::size_t trend = html.find("aria-label=\"平均色相の推移\"");
    ASSERT_NE(trend, std::string::npos);
    const std::string svg = html.substr(trend, html.find("</svg>", trend) - trend);
    const auto count = [&](const std::string& piece) {
        std::size_t n = 0;
        for (std::size_t p = svg.find(piece); p != std::string::npos; p = svg.find(piece, p + 1)) ++n;
        return n;
    };
    EXPECT_EQ(count("class=\"band\""), 3u);
    EXPECT_EQ(count(">上限 125<"), 1u);
    EXPECT_EQ(count(">下限 118<"), 1u);
}

TEST(ReportTypes, RecordsWithoutATypeFormTheirOwnGroup) {
    // An older file's records, then type 1 with an NG, then no type again.
    std::vector<InspectionRecord> log = {
        makeRecord(20261214, 9, 0, "A", 1, 120.0f, 120, 5),
        ofType(makeRecord(20261214, 9, 1, "A", 2, 121.0f, 120, 5), 1, "赤"),
        ofType(makeRecord(20261214, 9, 2, "A", 3, 130.0f, 120, 5), 1, "赤"),
        makeRecord(20261214, 9, 3, "A", 4, 119.0f, 120, 5),
    };
    const ReportData d = dataOf(log, ScanPeriod{20261214, 20261214});
    ASSERT_EQ(d.types.size(), 2u);
    EXPECT_EQ(d.types[0].title, "品種なし");
    EXPECT_EQ(d.types[0].verdicts.total(), 2u);
    EXPECT_EQ(d.types[1].verdicts.ng, 1u);
    ASSERT_EQ(d.all.typeChanges.size(), 2u);
    EXPECT_EQ(d.all.typeChanges[0].number, 1);
    EXPECT_EQ(d.all.typeChanges[1].number, 0);
    FakePictures pictures;
    const std::string html = reportHtml(d, ScanCounts(), pictures);
    EXPECT_NE(html.find("<h2>品種なし</h2>"), std::string::npos);
    EXPECT_NE(html.find(">品種なし</text>"), std::string::npos);
    // The NG list names the type.
    const std::string ng = html.substr(html.find("<h2>NG一覧</h2>"));
    EXPECT_NE(ng.find("<th>品種・モデル<br>（判定範囲）</th>"), std::string::npos);
    EXPECT_NE(ng.find("<td><span class=\"typename\">品種 1：赤</span>120 ± 5（115〜125）</td>"), std::string::npos);
}

TEST(ReportTypes, OneTypeReadsAsBeforeWithTheTypeNamed) {
    FakePictures pictures;
    const ScanPeriod period{20261214, 20261215};
    const std::string plain = reportHtml(dataOf(handLog(), period), ScanCounts(), pictures);
    EXPECT_EQ(plain.find("品種"), std::string::npos);  // records without types: the page as before
    std::vector<InspectionRecord> log = handLog();
    for (InspectionRecord& r : log) r = ofType(r, 3, "赤<キャップ>");
    const ReportData d = dataOf(log, period);
    ASSERT_EQ(d.types.size(), 1u);
    EXPECT_TRUE(d.all.typeChanges.empty());
    const std::string html = reportHtml(d, ScanCounts(), pictures);
    EXPECT_NE(html.find("<tr><th>品種</th><td>品種 3：赤&lt;キャップ&gt;</td></tr>"), std::string::npos);
    EXPECT_NE(html.find("<h2>モデル：品種 3：赤&lt;キャップ&gt;　モデル色相 122 ± 4"), std::string::npos);
    for (const char* absent : {"品種ごとの判定", "typechange\"", "<h2>品種 3"})
        EXPECT_EQ(html.find(absent), std::string::npos) << absent;
    // The same sections in the same order as without the type.
    const auto headings = [](const std::string& page) {
        std::vector<std::string> found;
        for (std::size_t at = page.find("<h2>"); at != std::string::npos; at = page.find("<h2>", at + 1))
            found.push_back(page.substr(at, std::min(page.find("</h2>", at), page.find("：", at)) - at));
        return found;
    };
    EXPECT_EQ(headings(html), headings(plain));
}

TEST(ReportTypes, OlderFilesAndNewLinesUnderTheirHeaderReadTogether) {
    // A day file started by a version without types keeps its header; the
    // lines appended after an update carry the type, and after the next one
    // the drift watch's column too.
    std::string oldHeader = recordFileHeader();
    oldHeader = oldHeader.substr(0, oldHeader.size() - std::strlen(",品種番号,品種名,傾向監視\r\n")) + "\r\n";
    std::string oldLine = recordLine(handLog()[0]);
    oldLine = oldLine.substr(0, oldLine.size() - std::strlen(",,,\r\n")) + "\r\n";
    std::string typedLine = recordLine(ofType(handLog()[1], 2, "青,緑"));
    typedLine = typedLine.substr(0, typedLine.size() - std::strlen(",\r\n")) + "\r\n";
    InspectionRecord watched = ofType(handLog()[2], 2, "青,緑");
    watched.driftText = "監視中";
    const std::string bytes = oldHeader + oldLine + typedLine + recordLine(watched);
    const Scanned s = scanBytes(bytes);
    EXPECT_EQ(s.counts.skippedLines, 0u);
    ASSERT_EQ(s.records.size(), 3u);
    EXPECT_EQ(s.records[0].typeNumber, 0);
    EXPECT_EQ(s.records[1].typeNumber, 2);
    EXPECT_EQ(s.records[1].typeName, "青,緑");
    EXPECT_EQ(s.records[1].driftText, "");
    EXPECT_EQ(s.records[2].typeNumber, 2);
    EXPECT_EQ(s.records[2].driftText, "監視中");
}

TEST(RetuneTally, HandLogAtEveryTolerance) {
    RetuneTally tally;
    for (const InspectionRecord& r : handLog()) tally.add(r);
    // Distance from each record's own model hue: model 120: 0, 6, 2, 2, 4, 5.5;
    // model 122: 1, 5. Recorded NG: the 6, the 5.5 (model 120) and the 5 (model 122).
    struct Case {
        int tolerance;
        std::uint64_t ok, ng, okToNg, ngToOk, inUse;
    } cases[] = {
        {0, 1, 7, 4, 0, 0},   // only the 0 passes: four recorded OK turn NG
        {1, 2, 6, 3, 0, 0},
        {2, 4, 4, 1, 0, 0},   // the 4 (B No.3) would fail
        {4, 5, 3, 0, 0, 2},   // model 122's tolerance: nothing changes
        {5, 6, 2, 0, 1, 6},   // model 120's: A No.4 (5 from 122) would pass
        {6, 8, 0, 0, 3, 0},
        {50, 8, 0, 0, 3, 0},
    };
    for (const Case& c : cases) {
        const RetuneRow& row = tally.row(c.tolerance);
        EXPECT_EQ(row.ok, c.ok) << c.tolerance;
        EXPECT_EQ(row.ng, c.ng) << c.tolerance;
        EXPECT_EQ(row.okToNg, c.okToNg) << c.tolerance;
        EXPECT_EQ(row.ngToOk, c.ngToOk) << c.tolerance;
        EXPECT_EQ(row.inUse, c.inUse) << c.tolerance;
    }
}

TEST(RetuneTally, JudgesTheRecordedFloatExactly) {
    // The float just above 125 is NG at tolerance 5: the band is compared in double.
    RetuneTally tally;
    InspectionRecord r = makeRecord(20261214, 9, 0, "A", 1, std::nextafter(125.0f, 126.0f), 120, 5);
    ASSERT_EQ(r.verdict, Verdict::Ng);
    tally.add(r);
    tally.add(makeRecord(20261214, 9, 1, "A", 2, 125.0f, 120, 5));                         // OK, at the edge
    tally.add(makeRecord(20261214, 9, 2, "A", 3, std::nextafter(115.0f, 0.0f), 120, 5));  // NG
    InspectionRecord empty = makeRecord(20261214, 9, 3, "A", 4, std::nanf(""), 120, 5);   // empty region
    ASSERT_EQ(empty.verdict, Verdict::Ng);
    tally.add(empty);
    EXPECT_EQ(tally.row(5).ok, 1u);
    EXPECT_EQ(tally.row(5).ngToOk, 0u);
    EXPECT_EQ(tally.row(5).okToNg, 0u);
    EXPECT_EQ(tally.row(6).ok, 3u);
    EXPECT_EQ(tally.row(6).ngToOk, 2u);
    EXPECT_EQ(tally.row(50).ng, 1u);  // no tolerance passes a missing mean
    EXPECT_EQ(tally.row(4).okToNg, 1u);
}

TEST(RetuneTally, TableMarksTheTolerancesInUse) {
    RetuneTally tally;
    for (const InspectionRecord& r : handLog()) tally.add(r);
    ScanCounts counts;
    counts.records = 8;
    counts.skippedLines = 1;
    const std::string text = retuneText(tally, counts, ScanPeriod{20261214, 20261215});
    EXPECT_EQ(text.substr(0, text.find('\n')), "期間 2026-12-14 〜 2026-12-15：記録 8 件、読み飛ばした行 1");
    EXPECT_NE(text.find("\n        4         5         3         0         0  * 2 件\n"), std::string::npos);
    EXPECT_NE(text.find("\n        5         6         2         0         1  * 6 件\n"), std::string::npos);
    EXPECT_NE(text.find("\n        6         8         0         0         3\n"), std::string::npos);
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 2 + 51 + 1);  // and what the columns mean
}

}  // namespace
