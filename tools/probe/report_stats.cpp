// The report's arithmetic: counts, sigma, capability and the control-chart
// rules, record by record in bounded memory.
#include "tools/probe/report_stats.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

namespace {

constexpr std::int64_t kDayMillis = 86400000;

// Type number 0 leaves out the type part, so such a title starts with the model hue.
std::string modelTitle(const InspectionRecord& r) {
    return (r.typeNumber != 0 ? typeTitle(r.typeNumber, r.typeName) + "　" : std::string()) + "モデル色相 " + std::to_string(r.modelHue) + " ± " + std::to_string(r.tolerance) + "（判定範囲 " +
           std::to_string(r.band.low) + "〜" + std::to_string(r.band.high) + "、領域 左" +
           std::to_string(r.region.left) + " 上" + std::to_string(r.region.top) + " 幅" +
           std::to_string(r.region.width) + " 高さ" + std::to_string(r.region.height) + "）";
}

// Consecutive inspections of one station and model: an empty region (or,
// for the OK series, an NG part) is passed over, the series goes on.
void pairInSeries(SeriesValues& series, MovingRange& ranges, const std::string& key, double x) {
    // The first value of a key is just stored; from the second on, the distance to the previous
    // one goes into the moving range. Values 10, 12, 11 under one key give the ranges 2 and 1.
    auto it = series.last.find(key);
    if (it != series.last.end()) {
        ranges.add(std::fabs(x - it->second));
        it->second = x;
    } else if (series.last.size() < SeriesValues::kLimit) {
        series.last.emplace(key, x);
    } else {
        // The table of last values is full: keys already in it go on pairing, while a value of a
        // new key adds no range and is counted here.
        ++series.unpaired;
    }
}

// Day files come one station after another, each in time order: a station
// goes on in the span of its last record while its band stays, joins another
// station's span of the same band that its record falls in, or opens one.
void addToSpans(std::vector<BandSpan>& bands, std::map<std::string, std::size_t>& openSpan, const InspectionRecord& r,
                std::int64_t millis) {
    const auto sameBand = [&](const BandSpan& b) { return b.band.low == r.band.low && b.band.high == r.band.high; };
    const auto open = openSpan.find(r.computer);
    // SIZE_MAX stands for "no span found yet"; each later step runs only while it holds, so the
    // order of the steps is their priority.
    std::size_t at = SIZE_MAX;
    if (open != openSpan.end() && sameBand(bands[open->second])) at = open->second;
    for (std::size_t i = 0; at == SIZE_MAX && i < bands.size(); ++i)
        if (sameBand(bands[i]) && bands[i].firstMillis <= millis && millis <= bands[i].lastMillis) at = i;
    if (at == SIZE_MAX && bands.size() < ReportGroup::kBandSpansDrawn) {
        bands.push_back({r.band, millis, millis});
        at = bands.size() - 1;
    }
    // Past the limit the band's latest span stretches over the gap.
    for (std::size_t i = bands.size(); at == SIZE_MAX && i-- > 0;)
        if (sameBand(bands[i])) at = i;
    // Reached when the span limit is used up and no span has this band: the record then changes no
    // span.
    if (at == SIZE_MAX) return;
    // The start can move back too, because a record taken past the limit may be earlier than the
    // span it lands in.
    bands[at].firstMillis = std::min(bands[at].firstMillis, millis);
    bands[at].lastMillis = std::max(bands[at].lastMillis, millis);
    // The station keeps an index, not a pointer, since bands may reallocate as it grows.
    if (open != openSpan.end())
        open->second = at;
    else if (openSpan.size() < SeriesValues::kLimit)
        openSpan.emplace(r.computer, at);
}

// Equal times are decided by the order of arrival, the later one counting as newer, so the sort
// result does not depend on the sort algorithm.
bool newerFirst(const NgEntry& a, const NgEntry& b) {
    return a.millis != b.millis ? a.millis > b.millis : a.order > b.order;
}

}  // namespace

// Running mean and sum of squared deviations (Welford), so no values need to be kept. For 10, 12,
// 14 the mean goes 10, 11, 12 and m2 goes 0, 2, 8, which gives a sample sigma of sqrt(8 / 2) = 2.
void HueStats::add(double x) {
    if (n == 0) {
        min = max = x;
    } else {
        min = std::min(min, x);
        max = std::max(max, x);
    }
    ++n;
    // The delta is taken from the old mean and multiplied below by the distance to the new one; n
    // must already include x. Changing this order gives a wrong m2.
    const double delta = x - mean;
    mean += delta / double(n);
    m2 += delta * (x - mean);
}

double HueStats::sampleSigma() const { return n < 2 ? 0.0 : std::sqrt(m2 / double(n - 1)); }

// Spread compares the band's width with six sigma, centred compares the nearer edge with three.
// Band 20 to 40, mean 33 and sigma 2 give 20 / 12 = 1.67 and 7 / 6 = 1.17. A mean outside the band
// makes centred negative.
CapabilityIndex capabilityIndex(double mean, double sigma, const JudgementBand& band) {
    CapabilityIndex c;
    // Written as a negation so that a NaN sigma is turned away together with zero and negative
    // ones.
    if (!(sigma > 0) || !std::isfinite(sigma)) return c;
    c.valid = true;
    c.spread = (double(band.high) - double(band.low)) / (6 * sigma);
    c.centred = std::min(double(band.high) - mean, mean - double(band.low)) / (3 * sigma);
    return c;
}

// Each threshold belongs to the better grade: exactly 1.33 is Adequate.
CapabilityGrade capabilityGrade(bool valid, double index) {
    if (!valid) return CapabilityGrade::None;
    if (index >= 1.67) return CapabilityGrade::Excellent;
    if (index >= 1.33) return CapabilityGrade::Adequate;
    if (index >= 1.00) return CapabilityGrade::Marginal;
    return CapabilityGrade::Inadequate;
}

// The mask is the one anyRuleChance uses, so the counted breaks and the stated chance refer to the
// same rules.
unsigned checkRules(RuleState& s, double x, const ControlLimits& limits, double& range) {
    return ruleBreaks(s, x, limits, range) & kReportRules;
}

double anyRuleChance() { return rulesChance(kReportRules); }

void RuleCounts::add(unsigned breaks) {
    ++checked;
    if (breaks == 0) return;
    // A point that breaks several rules counts once here but once under each rule below, so the
    // rule counts may add up to more than points.
    ++points;
    if (breaks & kBeyondLimits) ++beyond;
    if (breaks & kNineOnOneSide) ++nineOnOneSide;
    if (breaks & kSixTrending) ++sixTrending;
    if (breaks & kRangeAboveLimit) ++rangeAbove;
}

void TrendChart::setUp(std::int64_t s, std::int64_t length, std::size_t bucketCount, std::size_t limit) {
    start = s;
    // A length of zero or less becomes one day, which keeps add from dividing by zero.
    span = length > 0 ? length : kDayMillis;
    pointLimit = limit;
    buckets.assign(std::max<std::size_t>(1, bucketCount), ChartBucket());
    points.clear();
    overflowed = false;
}

void TrendChart::add(const ChartPoint& p) {
    if (buckets.empty()) return;
    // Position in the span scaled to buckets: with a one-day span and 24 buckets, 01:30 after the
    // start gives 1.5 and so bucket 1. Times outside the span are clamped into the first or last
    // bucket.
    const double at = double(p.millis - start) / double(span) * double(buckets.size());
    ChartBucket& b = buckets[std::size_t(std::clamp(at, 0.0, double(buckets.size() - 1)))];
    if (p.verdict == Verdict::Ng) ++b.ng;
    if (p.breaks != 0) ++b.breaks;
    // A record without a mean still counts in the bucket's NG and break figures, but must stay out
    // of min, max and sum.
    if (!std::isnan(p.mean)) {
        if (b.n == 0) {
            b.min = b.max = p.mean;
        } else {
            b.min = std::min(b.min, p.mean);
            b.max = std::max(b.max, p.mean);
        }
        ++b.n;
        b.sum += double(p.mean);
    }
    if (!std::isnan(p.range)) b.rangeMax = std::max(b.rangeMax, p.range);
    // Single points are all or nothing: one more than the limit drops them all, and the buckets
    // alone carry the chart until the next setUp.
    if (overflowed) return;
    if (points.size() < pointLimit) {
        points.push_back(p);
    } else {
        overflowed = true;
        // Swapping with an empty vector releases the memory, which clear() would keep.
        std::vector<ChartPoint>().swap(points);
    }
}

ReportGroup::ReportGroup() : histogram(std::size_t(kBins), 0) {}

CapabilityIndex ReportGroup::within() const {
    return banded() ? capabilityIndex(hue.mean, withinSigma(), band) : CapabilityIndex();
}

CapabilityIndex ReportGroup::overall() const {
    return banded() && hue.n >= 2 ? capabilityIndex(hue.mean, overallSigma(), band) : CapabilityIndex();
}

void ReportGroup::add(const InspectionRecord& r, const std::string& seriesKey, std::int64_t millis) {
    // Tested before the verdict is counted below; a total of zero marks the group's first record.
    if (verdicts.total() == 0) {
        firstMillis = lastMillis = millis;
    } else {
        firstMillis = std::min(firstMillis, millis);
        lastMillis = std::max(lastMillis, millis);
    }
    verdicts.add(r.verdict);
    if (!anyBand) {
        anyBand = true;
        band = r.band;
    } else if (r.band.low != band.low || r.band.high != band.high) {
        // The first record's band stays in place; one differing band clears this flag for good.
        oneBand = false;
    }
    addToSpans(bands, openSpan, r, millis);
    // The moving range is not known in this pass, so it is passed as NaN, which the chart skips,
    // with no rule breaks.
    trend.add({millis, r.mean, r.verdict, std::numeric_limits<float>::quiet_NaN(), 0});
    if (std::isnan(r.mean)) {
        ++notANumber;
        return;
    }
    hue.add(double(r.mean));
    const double bin = std::floor(double(r.mean) * kBinsPerDegree);
    // Hues below zero go to the first bin and those past the end to the last, so the bins add up
    // to hue.n.
    histogram[std::size_t(std::clamp(bin, 0.0, double(kBins - 1)))]++;
    pairInSeries(series, movingRange, seriesKey, double(r.mean));
    // The OK series is kept apart because fixLimits takes the control limits from it; NG parts
    // would widen them.
    if (r.verdict != Verdict::Ok) return;
    okHue.add(double(r.mean));
    pairInSeries(okSeries, okMovingRange, seriesKey, double(r.mean));
}

std::string typeTitle(std::int32_t number, const std::string& name) {
    if (number == 0) return "品種なし";
    return "品種 " + std::to_string(number) + (name.empty() ? std::string() : "：" + name);
}

void ReportGroup::addTypeChange(std::int64_t millis, std::int32_t number) {
    if (typeChanges.size() < kTypeChangesDrawn)
        typeChanges.push_back({millis, number});
    else
        ++typeChangesLeftOut;
}

// The separators keep neighbouring numbers apart, so 1,23 and 12,3 stay different keys. The type
// number is part of the key: the same settings under two types make two models.
std::string modelKeyOf(const InspectionRecord& r) {
    return std::to_string(r.typeNumber) + ':' + std::to_string(r.modelHue) + ',' + std::to_string(r.tolerance) + ',' + std::to_string(r.band.low) + ',' +
           std::to_string(r.band.high) + ',' + std::to_string(r.region.left) + ',' + std::to_string(r.region.top) +
           ',' + std::to_string(r.region.width) + ',' + std::to_string(r.region.height);
}

ReportData::ReportData(const ScanPeriod& p, const ReportLimits& l) : period(p), limits(l) {
    setUpGroup(all, "全体");
}

void ReportData::setUpGroup(ReportGroup& group, const std::string& title) const {
    group.title = title;
    const std::int64_t first = daysSinceEpoch(period.from);
    // Both end days belong to the period, hence the + 1: a period from a day to the same day spans
    // one day.
    group.trend.setUp(first * kDayMillis, (daysSinceEpoch(period.to) - first + 1) * kDayMillis, limits.buckets,
                      limits.points);
}

// Tells whether the record comes from the same station, type and model as the one before. If not,
// it remembers the new source and rebuilds both keys, so runs of like records build no strings.
bool ReportData::sameSource(const InspectionRecord& r) {
    Source& s = source_;
    if (s.known && r.typeNumber == s.typeNumber && r.computer == s.computer && r.modelHue == s.modelHue && r.tolerance == s.tolerance &&
        r.band.low == s.band.low && r.band.high == s.band.high && r.region.left == s.region.left &&
        r.region.top == s.region.top && r.region.width == s.region.width && r.region.height == s.region.height)
        return true;
    s = {true, r.typeNumber, r.computer, r.modelHue, r.tolerance, r.band, r.region};
    modelKey_ = modelKeyOf(r);
    // The station is part of the series key, so moving ranges never pair values of two stations.
    seriesKey_ = r.computer + '\n' + modelKey_;
    return false;
}

// First pass: every record must go through here before the first check, which fixes the control
// limits from these sums.
void ReportData::add(const InspectionRecord& r) {
    const std::int64_t ms = recordMillis(r.time);
    sameSource(r);
    const std::string& modelKey = modelKey_;
    const std::string& seriesKey = seriesKey_;
    all.add(r, seriesKey, ms);
    if (r.time.hour >= 0 && r.time.hour < 24) byHour[r.time.hour].add(r.verdict);
    byDay[dayOf(r.time)].add(r.verdict);

    // The group's index, or SIZE_MAX past the limit.
    const auto grouped = [&](auto& index, std::vector<ReportGroup>& groups, const auto& key, const std::string& title,
                             std::uint64_t& dropped) -> std::size_t {
        auto it = index.find(key);
        if (it == index.end()) {
            if (groups.size() >= limits.groups) {
                // Counts the records that found no group, not the groups that were refused.
                ++dropped;
                return SIZE_MAX;
            }
            it = index.emplace(key, groups.size()).first;
            groups.emplace_back();
            setUpGroup(groups.back(), title);
        }
        groups[it->second].add(r, seriesKey, ms);
        // An index is handed back because a later emplace_back may move the groups.
        return it->second;
    };
    const std::size_t station = grouped(stationIndex_, stations, r.computer, r.computer, ungroupedStations);
    if (r.typeNumber != 0) anyType = true;
    const std::size_t type = grouped(typeIndex_, types, r.typeNumber, std::string(), ungroupedTypes);
    if (type != SIZE_MAX) {
        ReportGroup& t = types[type];
        // The name of the latest record wins, whatever order the records arrive in; a total of 1
        // means the group was just created and has no name yet.
        if (t.verdicts.total() == 1 || ms >= t.typeNameMillis) {
            t.typeNumber = r.typeNumber;
            t.typeName = r.typeName;
            t.typeNameMillis = ms;
            t.title = typeTitle(r.typeNumber, r.typeName);
        }
    }
    // Looked up beforehand so that the long title is not built again for a known model.
    const auto known = modelIndex_.find(modelKey);
    const std::size_t model = grouped(modelIndex_, models, modelKey,
                                      known == modelIndex_.end() ? modelTitle(r) : std::string(), ungroupedModels);
    // Equal only when the model was just created; this keeps modelType parallel to models. The
    // type may be SIZE_MAX, which check tests for.
    if (model != SIZE_MAX && model == modelType.size()) modelType.push_back(type);
    // A station going over to another type: marked on the charts that
    // hold both.
    const auto last = stationType_.find(r.computer);
    // A station's first type is no change: types 1, 1, 2, 1 give two changes.
    if (last == stationType_.end()) {
        if (stationType_.size() < SeriesValues::kLimit) stationType_.emplace(r.computer, r.typeNumber);
    } else if (last->second != r.typeNumber) {
        last->second = r.typeNumber;
        all.addTypeChange(ms, r.typeNumber);
        if (station != SIZE_MAX) stations[station].addTypeChange(ms, r.typeNumber);
    }

    ++order_;
    if (r.verdict != Verdict::Ng) return;
    ++ngTotal;
    if (limits.ngRows == 0) return;
    // With newerFirst as the heap's "less", the oldest kept entry sits at the front, ready to be
    // replaced. With two rows, NG parts at times 5, 3 and 8 leave 5 and 8.
    const auto heapOrder = [](const NgEntry& a, const NgEntry& b) { return newerFirst(a, b); };
    NgEntry e;
    e.millis = ms;
    e.order = order_;
    if (newestNg.size() == limits.ngRows) {
        // Not newer than the oldest kept entry: dropped before the record is copied.
        if (!newerFirst(e, newestNg.front())) return;
        std::pop_heap(newestNg.begin(), newestNg.end(), heapOrder);
        newestNg.pop_back();
    }
    e.record = r;
    newestNg.push_back(std::move(e));
    std::push_heap(newestNg.begin(), newestNg.end(), heapOrder);
}

void ReportData::fixLimits() {
    // Forgets the last record of the first pass; otherwise a first checked record from that same
    // source would count as unchanged and its group pointers would not be looked up.
    source_.known = false;
    for (ReportGroup& m : models) {
        m.limits = controlLimits(m.okHue.mean, m.okMovingRange.average());
        // The chart spans the model's own inspections, however long the period.
        m.control.setUp(m.firstMillis, m.lastMillis - m.firstMillis + 1, limits.buckets, limits.points);
    }
}

// Second pass over the records. The pointers kept between calls lead into the group vectors, so
// add must not be called once checking has begun.
void ReportData::check(const InspectionRecord& r) {
    if (!checked) {
        fixLimits();
        checked = true;
    }
    if (std::isnan(r.mean)) return;
    if (!sameSource(r)) {
        checkModel_ = nullptr;
        checkStation_ = nullptr;
        checkType_ = nullptr;
        checkState_ = nullptr;
        const auto m = modelIndex_.find(modelKey_);
        if (m != modelIndex_.end()) {
            checkModel_ = &models[m->second];
            if (modelType[m->second] != SIZE_MAX) checkType_ = &types[modelType[m->second]];
        }
        const auto s = stationIndex_.find(r.computer);
        if (s != stationIndex_.end()) checkStation_ = &stations[s->second];
        if (checkModel_) {
            // Rule state is kept per model and station, so a run of points never mixes two
            // stations.
            auto state = checkModel_->ruleState.find(r.computer);
            if (state == checkModel_->ruleState.end() && checkModel_->ruleState.size() < SeriesValues::kLimit)
                state = checkModel_->ruleState.emplace(r.computer, RuleState()).first;
            if (state != checkModel_->ruleState.end()) checkState_ = &state->second;
        }
    }
    // Null when the model has no group or its table of station states is full; when set,
    // checkModel_ is set as well.
    if (!checkState_) return;
    ReportGroup& model = *checkModel_;
    double range = 0;
    const unsigned breaks = checkRules(*checkState_, double(r.mean), model.limits, range);
    model.control.add({recordMillis(r.time), r.mean, r.verdict, float(range), breaks});
    // Without valid limits the point is still drawn, but enters no rule counts.
    if (!model.limits.valid) return;
    model.rules.add(breaks);
    all.rules.add(breaks);
    if (checkStation_) checkStation_->rules.add(breaks);
    if (checkType_) checkType_->rules.add(breaks);
}

std::vector<NgEntry> ReportData::ngNewestFirst() const {
    // Sorts a copy, because newestNg has to stay a heap for add.
    std::vector<NgEntry> sorted = newestNg;
    std::sort(sorted.begin(), sorted.end(), newerFirst);
    return sorted;
}
