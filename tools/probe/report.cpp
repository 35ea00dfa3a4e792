// The report page: HTML tables and inline SVG charts drawn from the figures
// of report_stats, sized for the screen and for A4 paper.
#include "tools/probe/report.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <limits>

#include "tools/probe/probe.h"

namespace {

// 24 × 60 × 60 × 1000. It serves both to split a time into day and time of day, and as the tick
// step from which timeAxis labels dates instead of clock times.
constexpr std::int64_t kDayMillis = 86400000;

// fmt must hold exactly one conversion for a double, since v is the only argument passed. Text
// past 63 characters is cut by snprintf, not written beyond the buffer.
std::string format(const char* fmt, double v) {
    char buf[64];
    std::snprintf(buf, sizeof buf, fmt, v);
    return buf;
}

std::string num(std::uint64_t v) { return std::to_string(v); }

// With no records there is no rate, so a dash is shown and 0.00% stays reserved for "inspected,
// none NG". ngRate is a fraction: 0.015 prints as 1.50%.
std::string percentOf(const VerdictCount& c) {
    return c.total() == 0 ? "—" : format("%.2f%%", c.ngRate() * 100.0);
}

// Takes the yyyymmdd number apart by division: 20261214 / 10000 is 2026, 20261214 / 100 % 100 is
// 12, and 20261214 % 100 is 14.
std::string dayText(DayNumber d) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", int(d / 10000), int(d / 100 % 100), int(d % 100));
    return buf;
}

std::string timeText(const RecordTime& t) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d.%03d", int(t.year), int(t.month), int(t.day),
                  int(t.hour), int(t.minute), int(t.second), int(t.millisecond));
    return buf;
}

// The layout is fixed, and timeAxis cuts it by position: the date fills characters 0 to 9, its
// month starts at 5 and the time at 11. Changing the format here means changing those substr calls
// too.
std::string millisText(std::int64_t ms, bool withTime, bool withSeconds = false) {
    // Integer division rounds towards zero, so times before 1970 need the shift to round down. For
    // ms = -1 this gives day -1, and the time in the day becomes 86399999, that is 23:59:59 on
    // 1969-12-31, never a negative clock time.
    const std::int64_t days = ms >= 0 ? ms / kDayMillis : (ms - kDayMillis + 1) / kDayMillis;
    std::string s = dayText(dayFromEpochDays(days));
    if (withTime) {
        const std::int64_t inDay = ms - days * kDayMillis;
        char buf[32];
        if (withSeconds)
            std::snprintf(buf, sizeof buf, " %02d:%02d:%02d", int(inDay / 3600000), int(inDay / 60000 % 60),
                          int(inDay / 1000 % 60));
        else
            std::snprintf(buf, sizeof buf, " %02d:%02d", int(inDay / 3600000), int(inDay / 60000 % 60));
        s += buf;
    }
    return s;
}

// --- SVG -------------------------------------------------------------------

constexpr double kW = 680;  // fits the printable width of A4 portrait

// The drawing area of one chart, in viewBox units. bottom, lo and hi have no defaults and must be
// set before y is called.
struct Plot {
    double left = 64, right = kW - 12, top = 12, bottom;
    double lo, hi;  // y range
    // SVG heights grow downwards, so larger values get smaller results. With top 20, bottom 170
    // and a range of 0 to 10, the value 5 lands at 170 - 0.5 × 150 = 95. hi must differ from lo,
    // which is why every chart widens an empty range first.
    double y(double v) const { return bottom - (v - lo) / (hi - lo) * (bottom - top); }
};

// Where a time lies across a plot.
struct TimeScale {
    // Milliseconds on the same clock as the chart points. span is a divisor and must not be 0.
    std::int64_t start, span;
    double left, right;
    double operator()(std::int64_t ms) const {
        // A time outside the view is held at the nearest edge, so a band or mark reaching past the
        // data is drawn up to the plot's border and not over the margins.
        const double at = std::clamp(double(ms - start) / double(span), 0.0, 1.0);
        return left + at * (right - left);
    }
};

// Leaves the svg element open; the caller appends the closing tag. All coordinates are in viewBox
// units, which the style sheet scales to the page width, so charts keep their proportions on
// screen and paper.
std::string svgOpen(double height, const std::string& label) {
    return "<svg xmlns=\"http://www.w3.org/2000/svg\" class=\"chart\" viewBox=\"0 0 " + format("%.0f", kW) + " " +
           format("%.0f", height) + "\" role=\"img\" aria-label=\"" + htmlEscape(label) + "\">\n";
}

// s is escaped here, so callers pass plain text; escaping it beforehand would show the entities.
// anchor and cls go in as they are and are meant for literals.
std::string text(double x, double y, const std::string& s, const char* anchor = "end", const char* cls = nullptr) {
    return "<text" + (cls ? " class=\"" + std::string(cls) + "\"" : std::string()) + " x=\"" + format("%.1f", x) +
           "\" y=\"" + format("%.1f", y) + "\" text-anchor=\"" + anchor + "\">" + htmlEscape(s) + "</text>";
}

std::string line(double x1, double y1, double x2, double y2, const char* cls) {
    return "<line class=\"" + std::string(cls) + "\" x1=\"" + format("%.1f", x1) + "\" y1=\"" + format("%.1f", y1) +
           "\" x2=\"" + format("%.1f", x2) + "\" y2=\"" + format("%.1f", y2) + "\"/>";
}

// Negative sizes are not valid in SVG, so rounding that pushes a width or height just under 0 is
// held at 0. Two decimals, against one for lines and text, keep narrow neighbouring bars from
// showing uneven gaps.
std::string rect(double x, double y, double w, double h, const char* cls) {
    return "<rect class=\"" + std::string(cls) + "\" x=\"" + format("%.2f", x) + "\" y=\"" + format("%.2f", y) +
           "\" width=\"" + format("%.2f", std::max(0.0, w)) + "\" height=\"" + format("%.2f", std::max(0.0, h)) +
           "\"/>";
}

// The y axis title, written upwards beside the tick labels.
std::string yTitle(const Plot& p, const std::string& s) {
    // The text is anchored at (14, cy) and turned about that same point, so it stays centred on
    // the plot's height whatever its length.
    const double cy = (p.top + p.bottom) / 2;
    return "<text class=\"axistitle\" x=\"14\" y=\"" + format("%.1f", cy) + "\" text-anchor=\"middle\" transform=\"rotate(-90 14 " +
           format("%.1f", cy) + ")\">" + htmlEscape(s) + "</text>";
}

// A round step giving about five ticks over span.
double roundStep(double span) {
    // span must be above 0 for the logarithm. mag is the power of ten at or below raw, and the
    // result is 1, 2, 5 or 10 times it. A span of 24 gives raw 4.8, mag 1 and a step of 5; a span
    // of 37 gives raw 7.4 and a step of 10.
    const double raw = span / 5;
    const double mag = std::pow(10.0, std::floor(std::log10(raw)));
    for (double f : {1.0, 2.0, 5.0, 10.0})
        if (raw <= f * mag) return f * mag;
    // raw is below 10 × mag by construction, so the loop normally returns; this covers a logarithm
    // rounded the wrong way.
    return 10 * mag;
}

// A y axis with about five round ticks; whole-number ticks only for counts.
// The label gets the step, so every tick shows the same number of decimals.
std::string yAxis(const Plot& p, const std::function<std::string(double, double)>& label, bool wholeSteps = false) {
    double step = roundStep(p.hi - p.lo);
    // A chart whose highest count is 1 would get a step of 0.2, which rounds to 0 and would never
    // advance the loop below; the floor of 1 prevents that as well as fractional counts.
    if (wholeSteps) step = std::max(1.0, std::round(step));
    std::string s;
    // Starts at the first multiple of step not below lo, so a range of 28 to 53 with step 5 is
    // ticked at 30, 35 and so on to 50. The small allowance keeps the top tick when repeated
    // addition has carried v a hair past hi.
    for (double v = std::ceil(p.lo / step) * step; v <= p.hi + step * 1e-9; v += step) {
        s += line(p.left, p.y(v), p.right, p.y(v), "grid");
        s += text(p.left - 4, p.y(v) + 4, label(v, step));
    }
    s += line(p.left, p.top, p.left, p.bottom, "axis") + line(p.left, p.bottom, p.right, p.bottom, "axis") + "\n";
    return s;
}

std::string countLabel(double v, double) { return format("%.0f", v); }
std::string hueLabel(double v, double step) { return format(step < 1 ? "%.1f" : "%.0f", v); }
// Decimals follow the step: 0.05 gives labels such as 0.15%, 0.5 gives 1.5% and 2 gives 4%.
std::string percentLabel(double v, double step) {
    return format(step < 0.1 ? "%.2f%%" : step < 1 ? "%.1f%%" : "%.0f%%", v);
}

// Time ticks at round local times, no closer than a label's width; the date
// is written under the first tick and under every tick where it changes.
std::string timeAxis(const Plot& p, const TimeScale& x) {
    const std::int64_t viewStart = x.start, viewSpan = x.span;
    static const std::int64_t steps[] = {1000,     2000,     5000,     10000,     15000,     30000,
                                         60000,    120000,   300000,   600000,    900000,    1800000,
                                         3600000,  7200000,  10800000, 21600000,  43200000,  kDayMillis,
                                         2 * kDayMillis, 7 * kDayMillis, 14 * kDayMillis, 28 * kDayMillis,
                                         56 * kDayMillis, 91 * kDayMillis, 182 * kDayMillis, 364 * kDayMillis};
    const double minGap = 96;  // px between ticks: "2026-12-14" is about 60
    const double width = p.right - p.left;
    // The longest step stands if even that one is narrower than minGap over a very long period.
    std::int64_t step = steps[sizeof steps / sizeof steps[0] - 1];
    // The first step wide enough wins, so the table must stay in ascending order. Over 8 hours on
    // a plot 552 wide, one hour is 69 units and too tight, two hours are 138 and are taken.
    for (std::int64_t st : steps)
        if (double(st) / double(viewSpan) * width >= minGap) {
            step = st;
            break;
        }
    const bool days = step >= kDayMillis;
    std::string s;
    // No real day has this value, so the first clock tick always gets its date.
    std::int64_t lastDay = std::numeric_limits<std::int64_t>::min();
    // Ticks are multiples of the step counted from 1970-01-01, not from the first record; steps of
    // whole weeks therefore fall on Thursdays. For a start after 1970 the division rounds down and
    // the next line moves up into the view; for an earlier one it has already rounded up.
    std::int64_t first = viewStart / step * step;
    if (first < viewStart) first += step;
    for (std::int64_t t = first; t <= viewStart + viewSpan; t += step) {
        const double tx = x(t);
        s += line(tx, p.bottom, tx, p.bottom + 4, "axis");
        // The same rounding down as in millisText, so that the change of date is noticed at the
        // tick where the written date changes.
        const std::int64_t day = t >= 0 ? t / kDayMillis : (t - kDayMillis + 1) / kDayMillis;
        // Steps under a minute need the seconds, or neighbouring ticks would carry the same text.
        const std::string full = millisText(t, !days, step < 60000);
        if (days) {
            s += text(tx, p.bottom + 20, full.substr(5), "middle", "tick");  // MM-DD
        } else {
            s += text(tx, p.bottom + 20, full.substr(11), "middle", "tick");  // HH:MM
            if (day != lastDay) s += text(tx, p.bottom + 34, full.substr(0, 10), "middle", "tick");
        }
        lastDay = day;
    }
    // Day ticks show month and day only, so the year is written once below them, taken from the
    // first tick.
    if (days) s += text(p.right, p.bottom + 34, millisText(first, false).substr(0, 4) + "年", "end", "tick");
    return s + "\n";
}

// Value labels in the right margin at heights y, moved apart so none overlap.
std::string marginLabels(const Plot& p, std::vector<std::pair<double, std::string>> labels, const char* cls) {
    // Labels are only ever pushed downwards, so they must be handled from the top down. The vector
    // is taken by value, which leaves the caller's order alone.
    std::sort(labels.begin(), labels.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::string s;
    double lastY = -1e9;
    for (auto& l : labels) {
        // Adding 4 centres the 11 px text on its line, and 12 is the least distance between
        // baselines. Heights 100, 103 and 105 give baselines 104, 116 and 128.
        const double yy = std::max(l.first + 4, lastY + 12);
        s += text(p.right + 4, yy, l.second, "start", cls);
        lastY = yy;
    }
    return s;
}

// NG rate bars, one per entry, each with its NG count above it.
std::string ngRateBars(const std::vector<std::pair<std::string, VerdictCount>>& bars, const std::string& label,
                       std::size_t labelEvery) {
    Plot p;
    p.top = 20;
    p.bottom = 170;
    p.lo = 0;
    double most = 0;
    for (const auto& b : bars) most = std::max(most, b.second.ngRate() * 100);
    // A tenth of headroom keeps the tallest bar, and the count above it, off the top. With no NG
    // at all the range becomes 0 to 1, since a range of 0 would divide by zero in Plot::y.
    p.hi = most > 0 ? most * 1.1 : 1;
    std::string s = svgOpen(212, label) + yAxis(p, percentLabel) + yTitle(p, "NG率");
    // Each bar gets an equal slot, of which it fills the middle 80%. The floor of 1 avoids a
    // division by zero when the list is empty.
    const double slot = (p.right - p.left) / double(std::max<std::size_t>(1, bars.size()));
    for (std::size_t i = 0; i < bars.size(); ++i) {
        const VerdictCount& c = bars[i].second;
        const double x = p.left + slot * double(i) + slot * 0.1;
        const double w = slot * 0.8;
        const double rate = c.ngRate() * 100;
        // An entry without records keeps its slot but stays blank, while one with records and no
        // NG shows a count of 0 over a bar of no height. The two cases can thus be told apart.
        if (c.total() > 0) {
            s += rect(x, p.y(rate), w, p.bottom - p.y(rate), "ng");
            // Counts are left out where they would run into each other: the plot is 604 wide, so
            // they appear with up to 33 bars.
            if (slot >= 18) s += text(x + w / 2, p.y(rate) - 3, num(c.ng), "middle", "count");
        }
        // labelEvery is a divisor and must be at least 1; the callers see to that.
        if (i % labelEvery == 0) s += text(x + w / 2, p.bottom + 19, bars[i].first, "middle", "tick");
    }
    s += "<text class=\"ngtext\" x=\"" + format("%.1f", p.right) +
         "\" y=\"206\" text-anchor=\"end\">■ NG率（棒の上の数字はNG件数）</text>\n</svg>\n";
    return s;
}

// The y range: the means and every band drawn, with a margin.
void rangeOf(const ReportGroup& g, double& lo, double& hi) {
    // Starting with lo above hi means "nothing seen yet", and the first value or band replaces
    // both ends.
    lo = std::numeric_limits<double>::infinity();
    hi = -lo;
    if (g.hue.n > 0) {
        lo = g.hue.min;
        hi = g.hue.max;
    }
    for (const BandSpan& b : g.bands) {
        lo = std::min(lo, double(b.band.low));
        hi = std::max(hi, double(b.band.high));
    }
    // Reached without values or bands: the whole hue circle is shown. Written as a negation so
    // that a NaN end, which fails every comparison, also lands here.
    if (!(lo <= hi)) {
        lo = 0;
        hi = 360;
    }
    // Values from 30 to 50 get a margin of 1.6 and a range of 28 to 52: the ends are moved out to
    // whole degrees, then kept within 0 to 360.
    const double pad = std::max(1.0, (hi - lo) * 0.08);
    lo = std::max(0.0, std::floor(lo - pad));
    hi = std::min(360.0, std::ceil(hi + pad));
    // Keeping the ends within the circle can leave nothing between them, and Plot::y divides by
    // the difference.
    if (hi <= lo) hi = lo + 1;
}

// split names what the page breaks a mix of bands down by: "モデル", or
// "品種" where the records carry several product types.
std::string histogramSvg(const ReportGroup& g, const std::string& split = "モデル") {
    double lo, hi;
    rangeOf(g, lo, hi);
    // A round bin width giving at most 60 bars.
    int width = 1;  // in 0.1 degree bins
    // A range of 24 degrees holds 240 bins of 0.1 degree. Widths 1 and 2 would give 240 and 120
    // bars, 5 gives 48, so each bar covers half a degree. If no width is enough, the last one is
    // kept.
    for (int w : {1, 2, 5, 10, 20, 50, 100, 200, 500, 1000})
        if ((hi - lo) * ReportGroup::kBinsPerDegree / w <= 60) {
            width = w;
            break;
        } else {
            width = w;
        }
    // Rounded down to a multiple of the width, so bars start at round hues and do not shift with
    // the exact lower end: with width 20, a range from 27 degrees starts at bin 260, that is 26.0.
    const int first = int(lo * ReportGroup::kBinsPerDegree) / width * width;
    // hi can be 360, the very end of the circle, so the index is held to the last bin.
    const int last = std::min(ReportGroup::kBins - 1, int(hi * ReportGroup::kBinsPerDegree));
    std::vector<std::uint64_t> bars;
    for (int b = first; b <= last; b += width) {
        std::uint64_t n = 0;
        // The second condition lets the last bar cover fewer bins than the others when the array
        // ends inside it.
        for (int i = b; i < b + width && i < ReportGroup::kBins; ++i) n += g.histogram[std::size_t(i)];
        bars.push_back(n);
    }
    // Starts at 1 so that an empty histogram still has a y range to divide by.
    std::uint64_t most = 1;
    for (std::uint64_t n : bars) most = std::max(most, n);
    Plot p;
    p.top = 36;  // two rows above the bars: the limits, then the mean
    p.bottom = 200;
    p.lo = 0;
    p.hi = double(most);
    const double x0 = double(first) / ReportGroup::kBinsPerDegree;
    // Taken from the number of bars, not from hi, because the last bar may reach past hi and has
    // to fit in the plot at full width.
    const double x1 = double(first + int(bars.size()) * width) / ReportGroup::kBinsPerDegree;
    // Inset from the y axis, so the first value's label clears the count 0.
    const auto x = [&](double hue) { return p.left + 10 + (hue - x0) / (x1 - x0) * (p.right - p.left - 10); };
    std::string s = svgOpen(236, "平均色相の分布") + yAxis(p, countLabel, true) + yTitle(p, "件数");
    const double barWidth = double(width) / ReportGroup::kBinsPerDegree;
    for (std::size_t i = 0; i < bars.size(); ++i) {
        if (bars[i] == 0) continue;
        const double h0 = x0 + barWidth * double(i);
        s += rect(x(h0), p.y(double(bars[i])), x(h0 + barWidth) - x(h0), p.bottom - p.y(double(bars[i])), "bar");
    }
    // Whole degrees only, and at most about nine ticks: a range of 28 to 52 gives a step of 3.
    for (double t = std::ceil(x0); t <= x1; t += std::max(1.0, std::ceil((x1 - x0) / 8)))
        s += text(x(t), p.bottom + 16, format("%.0f", t), "middle", "tick");
    // Only a group with a single band gets limit lines. The lower label ends left of its line and
    // the upper one starts right of its own, so a narrow band does not make them overlap.
    if (g.banded()) {
        s += line(x(g.band.low), 14, x(g.band.low), p.bottom, "limit") +
             text(x(g.band.low) - 3, 12, "LSL " + std::to_string(g.band.low), "end", "limitlabel");
        s += line(x(g.band.high), 14, x(g.band.high), p.bottom, "limit") +
             text(x(g.band.high) + 3, 12, "USL " + std::to_string(g.band.high), "start", "limitlabel");
    }
    if (g.hue.n > 0)
        s += line(x(g.hue.mean), 30, x(g.hue.mean), p.bottom, "meanline") +
             text(x(g.hue.mean), 27, "μ " + format("%.2f", g.hue.mean), "middle", "meanlabel");
    s += text(p.right, 232, "平均色相（°）", "end", "axistitle") + "\n</svg>\n";
    // Several bands' lines, unlabelled, could not be told apart. The note
    // goes first, so print keeps it with the chart.
    if (g.anyBand && !g.oneBand)
        s = "<p class=\"note\">判定範囲の違う" + split + "が混ざるため、規格の線（LSL、USL）は" + split +
            "ごとの分布にだけ示します。</p>\n" + s;
    return s;
}

// The time the chart spans: the data's own, with a small margin.
void viewOf(const TrendChart& t, std::int64_t& viewStart, std::int64_t& viewSpan) {
    // last below first means no data yet. This test is used instead of a special time because any
    // value, also one before 1970, is a valid time.
    std::int64_t first = 0, last = -1;
    if (!t.overflowed) {
        for (const ChartPoint& pt : t.points) {
            if (last < first) first = last = pt.millis;
            first = std::min(first, pt.millis);
            last = std::max(last, pt.millis);
        }
    } else {
        // Kept as a double: the span need not divide evenly by the number of slices, and a rounded
        // slice would shift the later ones more and more. meansDrawn and controlSvg use the same
        // formula, so the view matches what they draw.
        const double slice = double(t.span) / double(t.buckets.size());
        for (std::size_t i = 0; i < t.buckets.size(); ++i) {
            // A slice with NG records but no mean still counts, because meansDrawn puts a red mark
            // there.
            if (t.buckets[i].n == 0 && t.buckets[i].ng == 0) continue;
            const std::int64_t s0 = t.start + std::int64_t(double(i) * slice);
            const std::int64_t s1 = t.start + std::int64_t(double(i + 1) * slice);
            if (last < first) first = s0, last = s1;
            last = s1;
        }
    }
    // Without data the chart shows the whole span it was set up for.
    if (last < first) {
        viewStart = t.start;
        viewSpan = t.span;
        return;
    }
    // 2% of the data's span on each side, but at least one second. A single record would otherwise
    // give a span of 0 and a division by zero; with the margin the span is 2000 ms and the point
    // sits in the middle.
    const std::int64_t pad = std::max<std::int64_t>(1000, (last - first) / 50);
    viewStart = first - pad;
    viewSpan = last - first + 2 * pad;
}

// Copies left and right from p as they are now, so a chart must set its margins before calling
// this. The start and span given first are overwritten by viewOf.
TimeScale timeScaleOf(const TrendChart& t, const Plot& p) {
    TimeScale x{0, 1, p.left, p.right};
    viewOf(t, x.start, x.span);
    return x;
}

// Points, or per time slice a stroke from min to max and a mark at the mean.
std::string meansDrawn(const TrendChart& t, const Plot& p, const TimeScale& x, bool markBreaks) {
    std::string s;
    if (!t.overflowed) {
        // All points of a kind go into one path, which keeps the page far smaller than an element
        // per point. Each is a move and a stroke of 0.01, which the round line caps in the style
        // sheet turn into a dot.
        std::string ok = "<path class=\"dots\" d=\"", ng = "<path class=\"ngdots\" d=\"",
                    br = "<path class=\"breaks\" d=\"";
        for (const ChartPoint& pt : t.points) {
            // A record without a mean has no height to be drawn at.
            if (std::isnan(pt.mean)) continue;
            const std::string at = format("%.1f", x(pt.millis)) + " " + format("%.1f", p.y(pt.mean));
            (pt.verdict == Verdict::Ok ? ok : ng) += "M" + at + "h0.01";
            // The moving-range bit is masked out, since that break is circled on the lower chart
            // by controlSvg. Here any other broken rule draws a circle of radius 5, made of two
            // half arcs starting at its left edge.
            if (markBreaks && (pt.breaks & ~unsigned(kRangeAboveLimit)))
                br += "M" + format("%.1f", x(pt.millis) - 5) + " " + format("%.1f", p.y(pt.mean)) +
                      "a5 5 0 1 0 10 0a5 5 0 1 0 -10 0";
        }
        s += ok + "\"/>" + ng + "\"/>" + (markBreaks ? br + "\"/>" : std::string()) + "\n";
        return s;
    }
    std::string spread = "<path class=\"spread\" d=\"", mean = "<path class=\"dots\" d=\"",
                rug = "<path class=\"ngrug\" d=\"", brug = "<path class=\"breakrug\" d=\"";
    const double slice = double(t.span) / double(t.buckets.size());
    for (std::size_t i = 0; i < t.buckets.size(); ++i) {
        const ChartBucket& b = t.buckets[i];
        // Marks sit at the middle of their slice, hence the added half.
        const double bx = x(t.start + std::int64_t((double(i) + 0.5) * slice));
        // Done before the test for an empty slice, so that NG records without a mean are not lost
        // from the picture.
        if (!markBreaks && b.ng > 0) rug += "M" + format("%.1f", bx) + " " + format("%.1f", p.bottom - 1) + "v-6";
        // A slice can hold many points, and a few breaks are expected among them by chance alone.
        // Marking each slice with any break would cover the top edge, so only those well past the
        // expected number are marked.
        if (markBreaks && aboveChance(b.breaks, b.n, anyRuleChance())) brug += "M" + format("%.1f", bx) + " " + format("%.1f", p.top + 1) + "v6";
        if (b.n == 0) continue;
        // A slice with a single value gets a stroke of no length and shows by its dot alone.
        spread += "M" + format("%.1f", bx) + " " + format("%.1f", p.y(b.max)) + "V" + format("%.1f", p.y(b.min));
        mean += "M" + format("%.1f", bx) + " " + format("%.1f", p.y(b.sum / double(b.n))) + "h0.01";
    }
    s += spread + "\"/>" + mean + "\"/>" + (markBreaks ? brug : rug) + "\"/>\n";
    return s;
}

// Where a station went over to another product type: a vertical line, the
// new type's number at its top (a second row when two come close).
std::string typeChangeMarks(const ReportGroup& g, const Plot& p, const TimeScale& x) {
    std::string s;
    double lastX = -1e9;
    int row = 0;
    for (const TypeChange& c : g.typeChanges) {
        const double tx = x(c.millis);
        // Labels closer than 48 units alternate between two rows, others return to the first:
        // changes at 100, 130, 160 and 300 use rows 0, 1, 0 and 0. This relies on the changes
        // being in time order.
        row = tx - lastX < 48 ? 1 - row : 0;
        lastX = tx;
        s += line(tx, p.top, tx, p.bottom, "typechange");
        // Near the right end the label goes left of its line, clear of the margin's labels.
        const bool left = tx > p.right - 48;
        s += text(left ? tx - 2 : tx + 2, p.top + 10 + 12 * row,
                  c.number != 0 ? "品種 " + std::to_string(c.number) : "品種なし", left ? "end" : "start",
                  "typelabel");
    }
    return s.empty() ? s : s + "\n";
}

std::string typeChangeNote(const ReportGroup& g) {
    // An empty text lets trendNote put this in front of its own note without a test.
    if (g.typeChanges.empty()) return std::string();
    std::string s = "<p class=\"note\">紫の縦線は品種の切り替わりで、上の数字が切り替え後の品種番号です。";
    // The list of changes holds only the first ones; the rest are known by number, so the note
    // gives both figures.
    if (g.typeChangesLeftOut > 0)
        s += "切り替えが多いため、最初の " + num(g.typeChanges.size()) + " 回だけを示します（ほか " +
             num(g.typeChangesLeftOut) + " 回）。";
    return s + "</p>\n";
}

std::string trendSvg(const ReportGroup& g) {
    const TrendChart& t = g.trend;
    double lo, hi;
    rangeOf(g, lo, hi);
    Plot p;
    p.right = kW - 64;  // room for the band's values
    p.bottom = 226;
    p.lo = lo;
    p.hi = hi;
    const TimeScale x = timeScaleOf(t, p);
    // SVG paints in the order written: bands first, then grid and labels, type changes, and the
    // points last so that nothing covers them.
    std::string s = svgOpen(268, "平均色相の推移");
    std::vector<std::pair<double, std::string>> edges;
    for (std::size_t i = 0; i < g.bands.size(); ++i) {
        const BandSpan& b = g.bands[i];
        // A band seen in a single record, or for a moment in a long period, would have no width;
        // two units keep it visible.
        const double bx0 = x(b.firstMillis), bx1 = std::max(x(b.lastMillis), bx0 + 2);
        // The upper limit has the smaller y, so it is the rectangle's top and the height is y(low)
        // minus y(high).
        s += rect(bx0, p.y(b.band.high), bx1 - bx0, p.y(b.band.low) - p.y(b.band.high), "band");
        s += line(bx0, p.y(b.band.high), bx1, p.y(b.band.high), "limit");
        s += line(bx0, p.y(b.band.low), bx1, p.y(b.band.low), "limit");
        // A band in use again later is labelled once.
        const auto same = [&](const BandSpan& o) { return o.band.low == b.band.low && o.band.high == b.band.high; };
        if (std::any_of(g.bands.begin(), g.bands.begin() + std::ptrdiff_t(i), same)) continue;
        edges.push_back({p.y(b.band.high), "上限 " + std::to_string(b.band.high)});
        edges.push_back({p.y(b.band.low), "下限 " + std::to_string(b.band.low)});
    }
    s += yAxis(p, hueLabel) + yTitle(p, "平均色相（°）") + marginLabels(p, edges, "limitlabel");
    s += typeChangeMarks(g, p, x);
    s += meansDrawn(t, p, x, false);
    s += timeAxis(p, x);
    s += "</svg>\n";
    return s;
}

std::string trendNote(const ReportGroup& g) {
    // The wording follows the same overflowed flag as meansDrawn, so the text always describes the
    // form in which the chart was drawn. Change both together.
    return typeChangeNote(g) + (g.trend.overflowed
               ? "<p class=\"note\">記録が多いため、時間を " + num(g.trend.buckets.size()) +
                     " 区間に分け、区間ごとの最小〜最大（縦線）と平均（点）を、下端の赤い印でNGのあった区間を示します。"
                     "緑の帯が判定範囲です。</p>\n"
               : std::string("<p class=\"note\">点が各検査の平均色相（NGは赤）、緑の帯が判定範囲です。</p>\n"));
}

// The individuals chart over the moving-range chart, one time axis.
std::string controlSvg(const ReportGroup& g) {
    const TrendChart& t = g.control;
    const ControlLimits& l = g.limits;
    Plot ip;
    ip.right = kW - 76;
    ip.top = 12;
    ip.bottom = 196;
    // The range covers all values, NG included, though the limits come from OK records; an NG far
    // outside must still be on the chart. Bands play no part here, unlike in rangeOf, so small
    // shifts stay readable.
    double lo = g.hue.n ? g.hue.min : 0, hi = g.hue.n ? g.hue.max : 1;
    if (l.valid) {
        lo = std::min(lo, l.lower);
        hi = std::max(hi, l.upper);
    }
    // When all values are equal and the limits fall together, the difference is 0; the least
    // margin of 0.05 then gives a range of 0.1 to divide by.
    const double pad = std::max(0.05, (hi - lo) * 0.06);
    ip.lo = lo - pad;
    ip.hi = hi + pad;
    // Copying keeps the same left and right edges, so the one TimeScale made from ip also fits the
    // lower chart and points of one inspection stand above each other. The heights and the y range
    // are then replaced.
    Plot mp = ip;
    mp.top = 216;
    mp.bottom = 300;
    double rangeHi = l.valid ? l.rangeUpper : 0;
    if (!t.overflowed) {
        for (const ChartPoint& pt : t.points)
            if (!std::isnan(pt.range)) rangeHi = std::max(rangeHi, double(pt.range));
    } else {
        for (const ChartBucket& b : t.buckets) rangeHi = std::max(rangeHi, double(b.rangeMax));
    }
    mp.lo = 0;
    // Ranges start at 0, and 8% of headroom keeps the largest one off the top. If every range is 0
    // the scale is 0 to 1.
    mp.hi = rangeHi > 0 ? rangeHi * 1.08 : 1;
    const TimeScale x = timeScaleOf(t, ip);
    std::string s = svgOpen(350, "管理図（I-MR）");
    s += yAxis(ip, hueLabel) + yTitle(ip, "個々の値 I（°）");
    if (l.valid) {
        s += line(ip.left, ip.y(l.centre), ip.right, ip.y(l.centre), "centre") +
             line(ip.left, ip.y(l.upper), ip.right, ip.y(l.upper), "control") +
             line(ip.left, ip.y(l.lower), ip.right, ip.y(l.lower), "control");
        s += marginLabels(ip,
                          {{ip.y(l.upper), "UCL " + format("%.2f", l.upper)},
                           {ip.y(l.centre), "CL " + format("%.2f", l.centre)},
                           {ip.y(l.lower), "LCL " + format("%.2f", l.lower)}},
                          "controllabel");
    }
    s += typeChangeMarks(g, ip, x);
    s += meansDrawn(t, ip, x, true);
    // Moving ranges.
    s += yAxis(mp, hueLabel) + yTitle(mp, "移動範囲 MR");
    if (l.valid) {
        s += line(mp.left, mp.y(l.movingRange), mp.right, mp.y(l.movingRange), "centre") +
             line(mp.left, mp.y(l.rangeUpper), mp.right, mp.y(l.rangeUpper), "control");
        s += marginLabels(mp,
                          {{mp.y(l.rangeUpper), "UCL " + format("%.2f", l.rangeUpper)},
                           {mp.y(l.movingRange), "MR̄ " + format("%.2f", l.movingRange)}},
                          "controllabel");
    }
    std::string mr = "<path class=\"dots\" d=\"", over = "<path class=\"breaks\" d=\"";
    // A NaN range marks a point that has no predecessor to be compared with; it is shown on the
    // upper chart only.
    if (!t.overflowed) {
        for (const ChartPoint& pt : t.points) {
            if (std::isnan(pt.range)) continue;
            const std::string at = format("%.1f", x(pt.millis)) + " " + format("%.1f", mp.y(pt.range));
            mr += "M" + at + "h0.01";
            // The counterpart of the mask in meansDrawn: between them, each kind of break is
            // circled on the chart it belongs to.
            if (pt.breaks & kRangeAboveLimit)
                over += "M" + format("%.1f", x(pt.millis) - 5) + " " + format("%.1f", mp.y(pt.range)) +
                        "a5 5 0 1 0 10 0a5 5 0 1 0 -10 0";
        }
    } else {
        // Per slice its largest moving range.
        const double slice = double(t.span) / double(t.buckets.size());
        // Replaces the path begun for single points. over stays empty in this case, and a path
        // without data draws nothing.
        mr = "<path class=\"spread\" d=\"";
        for (std::size_t i = 0; i < t.buckets.size(); ++i) {
            const ChartBucket& b = t.buckets[i];
            if (b.n == 0) continue;
            const double bx = x(t.start + std::int64_t((double(i) + 0.5) * slice));
            mr += "M" + format("%.1f", bx) + " " + format("%.1f", mp.bottom) + "V" + format("%.1f", mp.y(b.rangeMax));
        }
    }
    s += mr + "\"/>" + over + "\"/>\n";
    s += timeAxis(mp, x);
    s += "</svg>\n";
    return s;
}

std::string controlNote(const ReportGroup& g) {
    // The factors in this text restate how the limits are calculated elsewhere and must be changed
    // with that calculation. With a centre of 40 and a mean range of 0.5 they give limits of 38.67
    // and 41.33, and 1.63 for the moving range.
    std::string s = "<p class=\"note\">";
    s += g.control.overflowed
             ? "記録が多いため、時間を " + num(g.control.buckets.size()) +
                   " 区間に分け、上の図は区間ごとの最小〜最大（縦線）と平均（点）、下の図は区間ごとの最大の移動範囲です。"
                   "判定ルールに外れた点が偶然で出る目安を大きく超える区間は、上端の橙の印で示します。"
             : std::string("上の図が各検査の平均色相（NGは赤）、下の図が同じ端末で続く2検査の差（移動範囲）です。"
                           "判定ルールに外れた点を橙の丸で囲みます。");
    s += "管理限界は期間中の OK の検査から求め（CL = X̄、UCL/LCL = X̄ ± 2.66 MR̄、MR の UCL = 3.267 MR̄。"
         "MR̄ は同じ端末で続く OK の2検査の差の平均）、NG を含む全検査をそれに照らしています。"
         "NG は原因のわかった外れで、含めると限界が広がり外れが見えなくなるためです。</p>\n";
    return s;
}

// --- HTML --------------------------------------------------------------------

const char* const kStyle = R"(
body { font-family: "Yu Gothic", "Meiryo", "IPAGothic", "Noto Sans CJK JP", sans-serif; color: #222;
       background: #fff; margin: 1.5em auto; max-width: 720px; line-height: 1.5; }
h1 { font-size: 1.6em; border-bottom: 2px solid #444; margin-bottom: .2em; }
h2 { font-size: 1.25em; border-left: 6px solid #5b7; padding-left: .4em; }
h3 { font-size: 1.05em; }
table { border-collapse: collapse; margin: .5em 0; font-size: .9em; }
th, td { border: 1px solid #aaa; padding: 2px 8px; }
th { background: #eee; font-weight: normal; }
td.n { text-align: right; font-variant-numeric: tabular-nums; }
td.ngv { color: #c00; }
table.nglist td, table.nglist th { white-space: nowrap; font-size: .9em; }
table.nglist .typename { display: block; white-space: normal; }
.note { color: #555; font-size: .9em; }
.made { color: #555; font-size: .85em; margin: 0 0 1em; }
.warn { color: #8a4b00; background: #fff4e0; border-left: 4px solid #e90; padding: .3em .6em .3em 1.8em; font-size: .9em; }
svg.chart { width: 100%; max-width: 680px; height: auto; display: block; margin: .5em 0; }
svg text { font-size: 11px; fill: #333; }
svg .axistitle { fill: #444; }
svg .count { font-size: 10px; fill: #a22; }
svg .limitlabel { fill: #c33; } svg .controllabel { fill: #555; } svg .meanlabel { fill: #225; }
svg .grid { stroke: #e4e4e4; } svg .axis { stroke: #666; }
svg .ng { fill: #d33; } svg .ngtext { fill: #d33; }
svg .bar { fill: #79b; stroke: #fff; stroke-width: .5; }
svg .band { fill: #4a4; fill-opacity: .12; }
svg .limit { stroke: #c33; stroke-dasharray: 5 3; }
svg .centre { stroke: #555; } svg .control { stroke: #555; stroke-dasharray: 6 3; }
svg .meanline { stroke: #225; stroke-width: 1.5; }
svg .typechange { stroke: #84b; stroke-width: 1.2; stroke-dasharray: 2 2; } svg .typelabel { fill: #84b; font-size: 10px; }
svg .dots { stroke: #357; stroke-width: 3; stroke-linecap: round; fill: none; }
svg .ngdots { stroke: #d22; stroke-width: 4; stroke-linecap: round; fill: none; }
svg .breaks { stroke: #e80; stroke-width: 1.5; fill: none; }
svg .spread { stroke: #9ab; stroke-opacity: .7; stroke-width: 1; fill: none; }
svg .ngrug { stroke: #d22; stroke-width: 1.5; fill: none; }
svg .breakrug { stroke: #e80; stroke-width: 1.5; fill: none; }
img.thumb { display: block; width: 80px; height: auto; border: 1px solid #888; }
@page { size: A4; margin: 12mm; }
@media print {
  body { margin: 0; max-width: none; font-size: 10pt; }
  section.group { break-before: page; page-break-before: always; }
  h2, h3, p.note { break-after: avoid; page-break-after: avoid; }
  table, svg.chart, tr, .keep, ul.warn { break-inside: avoid; page-break-inside: avoid; }
  table.nglist { break-inside: auto; page-break-inside: auto; }
  thead { display: table-header-group; }
  a { color: inherit; text-decoration: none; }
}
)";

// Appends to h. The row names are escaped, while head is inserted as it is and should be a
// literal.
void countsTable(std::string& h, const char* head, const std::vector<std::pair<std::string, VerdictCount>>& rows) {
    h += "<table><tr><th>" + std::string(head) + "</th><th>OK</th><th>NG</th><th>計</th><th>NG率</th></tr>\n";
    for (const auto& r : rows)
        h += "<tr><td>" + htmlEscape(r.first) + "</td><td class=\"n\">" + num(r.second.ok) + "</td><td class=\"n\">" +
             num(r.second.ng) + "</td><td class=\"n\">" + num(r.second.total()) + "</td><td class=\"n\">" +
             percentOf(r.second) + "</td></tr>\n";
    h += "</table>\n";
}

// The bounds in these texts only describe the grades; capabilityGrade decides them, so a changed
// bound has to be changed in both places. None leaves the switch and gives a dash.
const char* gradeText(CapabilityGrade g) {
    switch (g) {
    case CapabilityGrade::Excellent: return "非常に良い（1.67 以上）";
    case CapabilityGrade::Adequate: return "十分（1.33 以上）";
    case CapabilityGrade::Marginal: return "やや不足（1.00 以上）";
    case CapabilityGrade::Inadequate: return "不足（1.00 未満）";
    case CapabilityGrade::None: break;
    }
    return "—";
}

std::string indexRow(const char* name, bool valid, double value) {
    return "<tr><th>" + std::string(name) + "</th><td class=\"n\">" + capabilityText(valid, value) + "</td><td>" +
           gradeText(capabilityGrade(valid, value)) + "</td></tr>";
}

std::string sigmaText(bool valid, double sigma) { return valid ? format("%.4f", sigma) : "—"; }

std::string countText(double v) { return format(v < 1 ? "%.2f" : v < 10 ? "%.1f" : "%.0f", v); }

// The rule breaks against what chance alone gives a stable process: a
// warning past it, a plain note within it. chartAt says where the chart is
// when it is not in this section.
void ruleBreakLines(std::string& warn, std::string& note, const RuleCounts& r, const std::string& chartAt) {
    // Without breaks there is nothing to say, and returning here also keeps a group with no
    // checked points away from the division below.
    if (r.points == 0) return;
    const std::string share = format("%.1f%%", 100.0 * double(r.points) / double(r.checked));
    // Two separate tests lead to a warning: all rules together, or the points beyond the limits
    // alone. If both hold, the text gives the figures for all rules. Exactly one of warn and note
    // is added to, never both.
    if (r.allAboveChance() || r.beyondAboveChance()) {
        const bool all = r.allAboveChance();
        warn += "<li>" +
                (all ? "管理図のルールに外れた点が " + num(r.points) + " 件（" + share + "）あり、偶然で出る目安（約 " +
                           countText(expectedByChance(r.checked, anyRuleChance())) + " 件）"
                     : "管理限界の外の点が " + num(r.beyond) + " 件あり、偶然で出る目安（約 " +
                           countText(expectedByChance(r.checked, ruleChance(kBeyondLimits))) + " 件）") +
                "を大きく超えています。原因を調べてください。工程が安定していないうちは、Cp/Cpk をそのまま将来の能力とは読めません。" +
                chartAt + "</li>";
        return;
    }
    note += "<p class=\"note\">管理図のルールに外れた点が " + num(r.points) + " 件（" + share +
            "）ありますが、安定した工程でも偶然で出る程度（目安 約 " +
            countText(expectedByChance(r.checked, anyRuleChance())) + " 件）です。" + chartAt + "</p>\n";
}

// The warnings that go with a group's indices, in plain words.
void capabilityWarnings(std::string& h, const ReportGroup& g, bool checked, const std::string& chartAt) {
    // The list items and the plain note are gathered apart, because the note is a paragraph and
    // has to follow the closed list.
    std::string w, note;
    if (g.hue.n < 30)
        w += "<li>値が " + num(g.hue.n) + " 件しかありません（30 件未満）。指数の誤差が大きく、目安にとどまります。</li>";
    // The rule counts are used only if the records were checked against the rules; otherwise zeros
    // would pass for a good result.
    if (checked) ruleBreakLines(w, note, g.rules, chartAt);
    // With fewer than two values there cannot be a pair, and the warning about too few values
    // already says enough.
    if (g.movingRange.pairs == 0 && g.hue.n >= 2)
        w += "<li>同じ端末・モデルで続く検査がなく、工程内のばらつき（Cp/Cpk）は求められません。</li>";
    if (g.verdicts.ng > 0)
        w += "<li>NG " + num(g.verdicts.ng) +
             " 件も工程の出力として計算に含めています。除くと規格外れが見えなくなり、能力を高く見積もるためです。</li>";
    // No list at all when there is nothing to warn about, so that no empty coloured box appears.
    if (!w.empty()) h += "<ul class=\"warn\">" + w + "</ul>\n";
    h += note;
}

void capabilityTable(std::string& h, const ReportGroup& g, bool checked, const std::string& chartAt,
                     const std::string& split = "モデル") {
    const bool banded = g.banded();
    const CapabilityIndex within = g.within(), overall = g.overall();
    h += "<table class=\"keep\">";
    h += "<tr><th>件数</th><td class=\"n\">" + num(g.hue.n) + "</td><td></td></tr>";
    h += "<tr><th>平均 μ</th><td class=\"n\">" + (g.hue.n > 0 ? format("%.3f", g.hue.mean) : "—") + "</td><td></td></tr>";
    h += "<tr><th>工程内の σ（MR̄ / 1.128）</th><td class=\"n\">" +
         sigmaText(g.movingRange.pairs > 0, g.withinSigma()) + "</td><td>続く2検査の差 " +
         num(g.movingRange.pairs) + " 組から</td></tr>";
    h += "<tr><th>全体の σ（n−1）</th><td class=\"n\">" + sigmaText(g.hue.n >= 2, g.overallSigma()) +
         "</td><td></td></tr>";
    h += "<tr><th>最小 / 最大</th><td class=\"n\">" +
         (g.hue.n > 0 ? format("%.3f", g.hue.min) + " / " + format("%.3f", g.hue.max) : "—") + "</td><td></td></tr>";
    // Three cases: a single band prints its limits, several print 複数, and none prints a dash.
    h += "<tr><th>規格（判定範囲）</th><td class=\"n\">" +
         (banded ? "LSL " + std::to_string(g.band.low) + " 〜 USL " + std::to_string(g.band.high)
                 : std::string(g.anyBand ? "複数" : "—")) +
         "</td><td></td></tr>";
    // Indices need one pair of limits. With several bands the four rows are dropped altogether,
    // and the note below points to the finer breakdown instead.
    if (banded || !g.anyBand) {
        h += indexRow("Cp（工程内）", within.valid, within.spread) + indexRow("Cpk（工程内）", within.valid, within.centred);
        h += indexRow("Pp（全体）", overall.valid, overall.spread) + indexRow("Ppk（全体）", overall.valid, overall.centred);
    }
    h += "</table>\n";
    if (g.notANumber > 0)
        h += "<p class=\"note\">領域が空で平均色相のない記録 " + num(g.notANumber) + " 件は計算に含めていません。</p>\n";
    // This note takes the place of the warnings too, since they comment on indices that are not
    // shown here.
    if (g.anyBand && !g.oneBand)
        h += "<p class=\"note\">期間中に判定範囲が変わったため、工程能力は" + split + "ごとに示します。</p>\n";
    else
        capabilityWarnings(h, g, checked, chartAt);
}

void rulesTable(std::string& h, const ReportGroup& g) {
    const RuleCounts& r = g.rules;
    // Sets the number of breaks beside the number to be expected from chance over the same checked
    // points, so a long period with many breaks is not misread as a bad one.
    const auto row = [&](const char* name, std::uint64_t count, double chance) {
        return "<tr><td>" + std::string(name) + "</td><td class=\"n\">" + num(count) + "</td><td class=\"n\">" +
               countText(expectedByChance(r.checked, chance)) + "</td></tr>";
    };
    h += "<table class=\"keep\"><tr><th>判定ルール</th><th>外れた点</th><th>偶然で出る目安</th></tr>";
    h += row("中心線から 3σ を超える", r.beyond, ruleChance(kBeyondLimits));
    h += row("中心線の片側に 9 点以上続く", r.nineOnOneSide, ruleChance(kNineOnOneSide));
    h += row("6 点以上続けて上昇または下降", r.sixTrending, ruleChance(kSixTrending));
    h += row("移動範囲が UCL を超える", r.rangeAbove, ruleChance(kRangeAboveLimit));
    h += "<tr><th>いずれかに外れた点</th><td class=\"n\">" + num(r.points) + " / " + num(r.checked) +
         "</td><td class=\"n\">" + countText(expectedByChance(r.checked, anyRuleChance())) + "</td></tr>";
    // The percentages and the bound repeat in words what the chance functions apply, so keep them
    // in step. With E = 4 the bound is 4 + 3 × 2 = 10 points.
    h += "</table>\n<p class=\"note\">目安は、ばらつきが正規分布で安定した工程でも偶然に外れる点の数です"
         "（1 点あたり 0.27%、0.39%、0.28%、0.92%）。目安 E に対して E + 3√E を超えたとき（3σ を超える点だけでも同じに見ます）、工程が安定していないと判断します。</p>\n";
}

void controlSection(std::string& h, const ReportGroup& g) {
    h += "<h3>管理図（I-MR）</h3>\n";
    // Without limits no point can be held against them, so the chart and the rule table are both
    // left out and the reason is given instead.
    if (!g.limits.valid) {
        h += "<p class=\"note\">同じ端末で続く OK の検査の差がなく、管理限界を引けません。</p>\n";
        return;
    }
    h += controlNote(g) + controlSvg(g);
    rulesTable(h, g);
}

// One group's section; chart is the group whose control chart it shows
// (none: chartAt says where the charts are).
void groupSection(std::string& h, const std::string& heading, const ReportGroup& g, const ReportGroup* chart,
                  bool checked, const std::string& chartAt, const std::string& split = "モデル") {
    // The class starts a new printed page for each group. heading is escaped here, so callers pass
    // names as recorded.
    h += "<section class=\"group\">\n<h2>" + htmlEscape(heading) + "</h2>\n";
    countsTable(h, "", {{"判定", g.verdicts}});
    h += "<h3>工程能力</h3>\n";
    // A section with its own chart needs no pointer to one, so chartAt is dropped. The chart may
    // belong to another group than g: a type with one model shows the chart of that model.
    capabilityTable(h, g, checked, chart ? std::string() : chartAt, split);
    if (chart && checked) controlSection(h, *chart);
    h += "<h3>平均色相の推移</h3>\n" + trendNote(g) + trendSvg(g);
    h += "<h3>平均色相の分布</h3>\n" + histogramSvg(g, split);
    h += "</section>\n";
}

std::string hourName(int i) { return (i < 10 ? "0" : "") + std::to_string(i) + "時"; }

}  // namespace

std::string capabilityText(bool valid, double value) { return valid ? format("%.2f", value) : "—"; }

// Covers both kinds of quotes, so the result fits in element text and in quoted attributes. Apply
// it once only: a second pass would turn &amp; into &amp;amp;.
std::string htmlEscape(const std::string& s) {
    std::string out;
    out.reserve(s.size());
    for (char c : s) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&#39;"; break;
        // The cast matters: where char is signed, the bytes of Japanese UTF-8 text are negative
        // and would all become question marks. Bytes from 0x80 up pass unchanged, while control
        // characters, tabs and line breaks included, are replaced.
        default: out += static_cast<unsigned char>(c) < 0x20 || c == 0x7F ? '?' : c;
        }
    }
    return out;
}

std::string reportHtml(const ReportData& d, const ScanCounts& counts, PictureSource& pictures,
                       const ReportOrigin& origin) {
    std::string h;
    // One MiB up front saves most of the copying while the page grows piece by piece.
    h.reserve(1 << 20);
    h += "<!DOCTYPE html>\n<html lang=\"ja\">\n<head>\n<meta charset=\"utf-8\">\n"
         "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n<title>検査レポート " +
         dayText(d.period.from) + " 〜 " + dayText(d.period.to) + "</title>\n<style>" + kStyle +
         "</style>\n</head>\n<body>\n<h1>検査レポート</h1>\n";
    h += "<p class=\"made\">";
    // An empty origin field leaves out its label as well.
    if (!origin.created.empty()) h += htmlEscape(origin.created) + " 作成";
    if (!origin.folder.empty()) h += "　記録フォルダー " + htmlEscape(origin.folder);
    if (!origin.version.empty()) h += "　quorlin-probe " + htmlEscape(origin.version);
    h += "</p>\n";

    h += "<section>\n<h2>概要</h2>\n<table>\n";
    h += "<tr><th>期間</th><td>" + dayText(d.period.from) + " 〜 " + dayText(d.period.to) + "</td></tr>\n";
    h += "<tr><th>記録ファイル</th><td class=\"n\">" + num(counts.filesRead.size()) + "</td></tr>\n";
    h += "<tr><th>記録件数</th><td class=\"n\">" + num(counts.records) + "</td></tr>\n";
    h += "<tr><th>読み飛ばした行</th><td class=\"n\">" + num(counts.skippedLines) + "</td></tr>\n";
    if (counts.outsidePeriod > 0)
        h += "<tr><th>期間外の記録</th><td class=\"n\">" + num(counts.outsidePeriod) + "</td></tr>\n";
    h += "<tr><th>OK</th><td class=\"n\">" + num(d.all.verdicts.ok) + "</td></tr>\n";
    h += "<tr><th>NG</th><td class=\"n\">" + num(d.all.verdicts.ng) + "</td></tr>\n";
    h += "<tr><th>NG率</th><td class=\"n\">" + percentOf(d.all.verdicts) + "</td></tr>\n";
    h += "<tr><th>端末</th><td>";
    for (std::size_t i = 0; i < d.stations.size(); ++i) h += (i ? "、" : "") + htmlEscape(d.stations[i].title);
    if (d.stations.empty()) h += "—";
    h += "</td></tr>\n";
    if (d.anyType) {
        h += "<tr><th>品種</th><td>";
        for (std::size_t i = 0; i < d.types.size(); ++i) h += (i ? "、" : "") + htmlEscape(d.types[i].title);
        h += "</td></tr>\n";
    }
    h += "</table>\n";
    if (counts.skippedLines > 0)
        h += "<p class=\"note\">壊れた行、書きかけの行、列の数が合わない行は集計に含めていません。</p>\n";
    h += "</section>\n";

    // The hours from the first to the last with records; the table only those with records.
    int firstHour = 24, lastHour = -1;
    // Without any records firstHour stays 24 and lastHour -1, so the loop that builds the bars
    // does not run.
    for (int i = 0; i < 24; ++i)
        if (d.byHour[i].total() > 0) {
            firstHour = std::min(firstHour, i);
            lastHour = i;
        }
    std::vector<std::pair<std::string, VerdictCount>> hourBars, hourRows;
    // Quiet hours between the first and last keep a blank slot in the chart so that the time axis
    // stays even. Records at 8 and 17 only give ten slots but two table rows.
    for (int i = firstHour; i <= lastHour; ++i) {
        hourBars.push_back({hourName(i), d.byHour[i]});
        if (d.byHour[i].total() > 0) hourRows.push_back({hourName(i), d.byHour[i]});
    }
    h += "<section>\n<h2>時間ごとの判定</h2>\n<p class=\"note\">期間中の各時台の合計です。記録のない時台は表に載せていません。</p>\n";
    // A chart of nothing but zero rates is replaced by a sentence. Otherwise the label interval is
    // the number of bars divided by 12, rounded up: 24 hours are labelled every second hour.
    if (d.all.verdicts.ng == 0)
        h += "<p class=\"note\">期間中にNGはありません。</p>\n";
    else
        h += ngRateBars(hourBars, "時間ごとの判定", std::max<std::size_t>(1, (hourBars.size() + 11) / 12));
    countsTable(h, "時刻", hourRows);
    h += "</section>\n";

    std::vector<std::pair<std::string, VerdictCount>> days;
    for (const auto& day : d.byDay) days.push_back({dayText(day.first), day.second});
    h += "<section>\n<h2>日ごとの判定</h2>\n";
    // One day alone makes no comparison, so only the table is shown. Dates are wider than hours,
    // hence fewer labels: 31 days are labelled every sixth day, which gives six dates.
    if (days.size() > 1 && d.all.verdicts.ng > 0) h += ngRateBars(days, "日ごとの判定", std::max<std::size_t>(1, days.size() / 6 + 1));
    countsTable(h, "日付", days);
    h += "</section>\n";

    // A single type in the records is still named in the summary, but breaking the figures down by
    // it would only repeat the totals.
    const bool byType = d.types.size() > 1;
    if (byType) {
        std::vector<std::pair<std::string, VerdictCount>> rows;
        for (const ReportGroup& t : d.types) rows.push_back({t.title, t.verdicts});
        h += "<section>\n<h2>品種ごとの判定</h2>\n";
        countsTable(h, "品種", rows);
        if (d.ungroupedTypes > 0)
            h += "<p class=\"note\">ほかの品種の記録 " + num(d.ungroupedTypes) + " 件は品種別には示していません。</p>\n";
        h += "</section>\n";
    }

    h += "<section>\n<h2>平均色相の推移</h2>\n";
    h += trendNote(d.all) + trendSvg(d.all) + "</section>\n";

    // The whole, and each station, mix the types: their bands are broken down by type.
    const std::string split = byType ? "品種" : "モデル";
    h += "<section>\n<h2>平均色相の分布</h2>\n" + histogramSvg(d.all, split) + "</section>\n";

    h += "<section>\n<h2>工程能力</h2>\n<p class=\"note\">規格は判定範囲（LSL = 判定下限、USL = 判定上限）。"
         "Cp = (USL − LSL) / 6σ、Cpk = min(USL − μ, μ − LSL) / 3σ を、工程内の σ（同じ端末・同じモデルで続く2検査の差の平均"
         " MR̄ を d2 = 1.128 で割ったもの）で求めます。Pp、Ppk は同じ式を全体の σ（標準偏差 n−1）で求めたものです。</p>\n";
    // The control chart is drawn per model, and a model never spans two
    // types: here with one model, else in the sections of the types (those
    // with one model) and of the models (the others).
    std::vector<const ReportGroup*> typeChart(d.types.size(), nullptr);
    // Counts the models of each type. The loop below leaves typeChart at the last model found,
    // which is right only where the count is one; the loop after it clears the others. The
    // pointers lead into d.models, which does not change while the page is built.
    std::vector<std::size_t> typeModels(d.types.size(), 0);
    for (std::size_t m = 0; m < d.models.size(); ++m)
        if (d.modelType[m] < d.types.size()) {
            ++typeModels[d.modelType[m]];
            typeChart[d.modelType[m]] = &d.models[m];
        }
    for (std::size_t t = 0; t < d.types.size(); ++t)
        if (typeModels[t] != 1) typeChart[t] = nullptr;
    std::vector<bool> modelSection(d.models.size(), false);
    bool anyModelSection = false;
    for (std::size_t m = 0; m < d.models.size(); ++m) {
        // A model whose chart its type's section already draws gets no section. With type A having
        // one model and type B three, A's section holds its chart and the three models of B get
        // their own. A modelType outside the list means a model of no listed type, which needs a
        // section too.
        modelSection[m] = byType ? d.modelType[m] >= d.types.size() || typeChart[d.modelType[m]] == nullptr
                                 : d.models.size() > 1;
        anyModelSection = anyModelSection || modelSection[m];
    }
    // Chosen after the sections are settled, so that the reader is sent only to places that will
    // exist on the page.
    const std::string chartInModels = !byType          ? "管理図は各モデルの節にあります。"
                                      : anyModelSection ? "管理図は各品種の節（モデルが複数の品種はモデルごとの節）にあります。"
                                                        : "管理図は各品種の節にあります。";
    // With a single model the chart follows in this very section, so no pointer to it is given.
    capabilityTable(h, d.all, d.checked, d.models.size() > 1 ? chartInModels : std::string(), split);
    const auto indexTable = [&](const char* head, const std::vector<ReportGroup>& groups) {
        h += "<table><tr><th>" + std::string(head) +
             "</th><th>件数</th><th>μ</th><th>工程内 σ</th><th>全体 σ</th><th>Cp</th><th>Cpk</th>"
             "<th>Pp</th><th>Ppk</th></tr>\n";
        for (const ReportGroup& m : groups) {
            const CapabilityIndex w = m.within(), o = m.overall();
            h += "<tr><td>" + htmlEscape(m.title) + "</td><td class=\"n\">" + num(m.hue.n) + "</td><td class=\"n\">" +
                 (m.hue.n ? format("%.3f", m.hue.mean) : "—") + "</td><td class=\"n\">" +
                 sigmaText(m.movingRange.pairs > 0, m.withinSigma()) + "</td><td class=\"n\">" +
                 sigmaText(m.hue.n >= 2, m.overallSigma()) + "</td><td class=\"n\">" + capabilityText(w.valid, w.spread) +
                 "</td><td class=\"n\">" + capabilityText(w.valid, w.centred) + "</td><td class=\"n\">" +
                 capabilityText(o.valid, o.spread) + "</td><td class=\"n\">" + capabilityText(o.valid, o.centred) +
                 "</td></tr>\n";
        }
        h += "</table>\n";
    };
    // Drawn from the same lambda as the table of models, so both have the same columns and the
    // same dashes where a value cannot be calculated.
    if (byType) indexTable("品種", d.types);
    // By type alone when each type has one model: the same figures twice say nothing.
    if (d.models.size() > std::max<std::size_t>(1, d.types.size())) indexTable("モデル", d.models);
    // The only model's chart goes here; the conditions above then give that model no section of
    // its own.
    if (d.models.size() == 1 && d.checked) controlSection(h, d.models.front());
    h += "</section>\n";

    // With one station its section would repeat the whole. The stations get no control chart of
    // their own, hence the nullptr, and chartAt says where to look.
    if (d.stations.size() > 1) {
        const std::string chartAt = d.models.size() > 1 ? chartInModels : "管理図は「工程能力」の節にあります。";
        for (const ReportGroup& g : d.stations)
            groupSection(h, "端末：" + g.title, g, nullptr, d.checked, chartAt, split);
        if (d.ungroupedStations > 0)
            h += "<p class=\"note\">ほかの端末の記録 " + num(d.ungroupedStations) + " 件は端末別には示していません。</p>\n";
    }
    if (byType)
        for (std::size_t t = 0; t < d.types.size(); ++t)
            groupSection(h, d.types[t].title, d.types[t], typeChart[t], d.checked,
                         "管理図はこの品種のモデルごとの節にあります。");
    if (anyModelSection) {
        for (std::size_t m = 0; m < d.models.size(); ++m)
            if (modelSection[m])
                groupSection(h, "モデル：" + d.models[m].title, d.models[m], &d.models[m], d.checked, std::string());
        if (d.ungroupedModels > 0)
            h += "<p class=\"note\">ほかのモデルの記録 " + num(d.ungroupedModels) + " 件はモデル別には示していません。</p>\n";
    }

    // This list may be shorter than ngTotal, which counts every NG; the note states the difference
    // so that the table is not taken as complete.
    const std::vector<NgEntry> ng = d.ngNewestFirst();
    h += "<section>\n<h2>NG一覧</h2>\n";
    h += "<p class=\"note\">NG " + num(d.ngTotal) + " 件";
    if (d.ngTotal > ng.size())
        h += "のうち新しい " + num(ng.size()) + " 件を示します（ほか " + num(d.ngTotal - ng.size()) + " 件）";
    h += "。平均色相は記録された値そのままで、判定範囲との比較に使われた値です。";
    // The list runs from newest to oldest, so the first entries are the ones that get small
    // pictures.
    const std::size_t thumbs = std::min(ng.size(), d.limits.thumbnails);
    if (ng.size() > thumbs)
        h += "画像の縮小表示は新しい " + num(thumbs) + " 件までで、それより前は画像へのリンクのみです。";
    h += "</p>\n";
    if (!ng.empty()) {
        // The head row in <thead>: a printed page repeats it on every page.
        h += "<table class=\"nglist\"><thead><tr><th>日時</th><th>端末</th><th>No.</th><th>平均色相</th><th>割合</th>"
             // Headings are not broken inside a word; the long one is two lines.
             "<th>" + std::string(d.anyType ? "品種・モデル<br>" : "モデル") +
             "（判定範囲）</th><th>トリガー</th><th>画像</th></tr></thead>\n<tbody>\n";
        for (std::size_t i = 0; i < ng.size(); ++i) {
            const InspectionRecord& r = ng[i].record;
            // The mean is written in full, since rounding could contradict the verdict: 50.004
            // against an upper limit of 50 would read 50.00 and seem to be within it.
            h += "<tr><td>" + timeText(r.time) + "</td><td>" + htmlEscape(r.computer) + "</td><td class=\"n\">" +
                 std::to_string(r.count) + "</td><td class=\"n ngv\">" +
                 (std::isnan(r.mean) ? std::string("—") : shortestFloatText(r.mean)) + "</td><td class=\"n\">" +
                 htmlEscape(r.percent) + "</td><td>" +
                 // The type above its model; a long name wraps to the model's width.
                 (d.anyType ? "<span class=\"typename\">" + htmlEscape(typeTitle(r.typeNumber, r.typeName)) + "</span>"
                            : std::string()) +
                 std::to_string(r.modelHue) + " ± " + std::to_string(r.tolerance) + "（" +
                 std::to_string(r.band.low) + "〜" + std::to_string(r.band.high) + "）</td><td>" +
                 triggerSourceText(r.trigger) + "</td><td>";
            // The small picture is asked for only when the entry is among the first ones and has a
            // link, so the work per page stays bounded however many NG there are.
            const std::string href = r.picture.empty() ? std::string() : pictures.link(r.picture);
            const std::string thumb = i < thumbs && !href.empty() ? pictures.thumbnail(r.picture) : std::string();
            // Three outcomes: no link, or a small picture that was due but came back empty, prints
            // 画像なし; a small picture is shown inside its link; an entry past the limit gets a plain
            // text link.
            if (href.empty() || (i < thumbs && thumb.empty()))
                h += "画像なし";
            else if (!thumb.empty())
                h += "<a href=\"" + htmlEscape(href) + "\"><img class=\"thumb\" src=\"" + thumb + "\" alt=\"NG画像 " +
                     htmlEscape(r.computer) + " No." + std::to_string(r.count) + "\"></a>";
            else
                h += "<a href=\"" + htmlEscape(href) + "\">画像</a>";
            h += "</td></tr>\n";
        }
        h += "</tbody></table>\n";
    }
    h += "</section>\n</body>\n</html>\n";
    return h;
}
