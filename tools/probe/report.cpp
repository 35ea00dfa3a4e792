#include "tools/probe/report.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <limits>

#include "app/settings_fs.h"
#include "tools/probe/bmp.h"

namespace fs = std::filesystem;

namespace {

constexpr std::int64_t kDayMillis = 86400000;
constexpr int kThumbWidth = 80;
// A saved frame is at most 640 x 480; anything far larger is not one of ours.
constexpr std::uintmax_t kLargestPicture = 32u << 20;

std::string format(const char* fmt, double v) {
    char buf[64];
    std::snprintf(buf, sizeof buf, fmt, v);
    return buf;
}

std::string num(std::uint64_t v) { return std::to_string(v); }

std::string percentOf(const VerdictCount& c) {
    return c.total() == 0 ? "—" : format("%.2f%%", c.ngRate() * 100.0);
}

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

std::string millisText(std::int64_t ms, bool withTime, bool withSeconds = false) {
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

std::string modelTitle(const InspectionRecord& r) {
    return "モデル色相 " + std::to_string(r.modelHue) + " ± " + std::to_string(r.tolerance) + "（判定範囲 " +
           std::to_string(r.band.low) + "〜" + std::to_string(r.band.high) + "、領域 左" +
           std::to_string(r.region.left) + " 上" + std::to_string(r.region.top) + " 幅" +
           std::to_string(r.region.width) + " 高さ" + std::to_string(r.region.height) + "）";
}

bool newerFirst(const NgEntry& a, const NgEntry& b) {
    return a.millis != b.millis ? a.millis > b.millis : a.order > b.order;
}

FrameImage shrink(const FrameImage& src) {
    FrameImage dst;
    dst.width = std::min(src.width, kThumbWidth);
    dst.height = std::max<std::int32_t>(1, std::int32_t(std::int64_t(src.height) * dst.width / src.width));
    dst.pixels.resize(std::size_t(dst.width) * dst.height * 3);
    // Box average: every source pixel counts once, so fine detail does not alias.
    for (std::int32_t y = 0; y < dst.height; ++y) {
        const std::int32_t y0 = std::int32_t(std::int64_t(y) * src.height / dst.height);
        const std::int32_t y1 = std::max(y0 + 1, std::int32_t(std::int64_t(y + 1) * src.height / dst.height));
        for (std::int32_t x = 0; x < dst.width; ++x) {
            const std::int32_t x0 = std::int32_t(std::int64_t(x) * src.width / dst.width);
            const std::int32_t x1 = std::max(x0 + 1, std::int32_t(std::int64_t(x + 1) * src.width / dst.width));
            std::uint64_t sum[3] = {0, 0, 0};
            for (std::int32_t sy = y0; sy < y1; ++sy)
                for (std::int32_t sx = x0; sx < x1; ++sx)
                    for (int c = 0; c < 3; ++c) sum[c] += src.pixels[(std::size_t(sy) * src.width + sx) * 3 + c];
            const std::uint64_t n = std::uint64_t(y1 - y0) * std::uint64_t(x1 - x0);
            for (int c = 0; c < 3; ++c)
                dst.pixels[(std::size_t(y) * dst.width + x) * 3 + c] = std::uint8_t((sum[c] + n / 2) / n);
        }
    }
    return dst;
}

// --- SVG -------------------------------------------------------------------

constexpr double kW = 680;  // fits the printable width of A4 portrait

struct Plot {
    double left = 56, right = kW - 12, top = 12, bottom;
    double lo, hi;  // y range
    double y(double v) const { return bottom - (v - lo) / (hi - lo) * (bottom - top); }
};

std::string svgOpen(double height, const std::string& label) {
    return "<svg xmlns=\"http://www.w3.org/2000/svg\" class=\"chart\" viewBox=\"0 0 " + format("%.0f", kW) + " " +
           format("%.0f", height) + "\" role=\"img\" aria-label=\"" + htmlEscape(label) + "\">\n";
}

std::string text(double x, double y, const std::string& s, const char* anchor = "end") {
    return "<text x=\"" + format("%.1f", x) + "\" y=\"" + format("%.1f", y) + "\" text-anchor=\"" + anchor +
           "\">" + htmlEscape(s) + "</text>";
}

std::string line(double x1, double y1, double x2, double y2, const char* cls) {
    return "<line class=\"" + std::string(cls) + "\" x1=\"" + format("%.1f", x1) + "\" y1=\"" + format("%.1f", y1) +
           "\" x2=\"" + format("%.1f", x2) + "\" y2=\"" + format("%.1f", y2) + "\"/>";
}

std::string rect(double x, double y, double w, double h, const char* cls) {
    return "<rect class=\"" + std::string(cls) + "\" x=\"" + format("%.2f", x) + "\" y=\"" + format("%.2f", y) +
           "\" width=\"" + format("%.2f", std::max(0.0, w)) + "\" height=\"" + format("%.2f", std::max(0.0, h)) +
           "\"/>";
}

// A y axis with about five round ticks; whole-number ticks only for counts.
std::string yAxis(const Plot& p, const std::function<std::string(double)>& label, bool wholeSteps = false) {
    const double span = p.hi - p.lo;
    const double raw = span / 5;
    const double mag = std::pow(10.0, std::floor(std::log10(raw)));
    double step = mag;
    for (double f : {1.0, 2.0, 5.0, 10.0})
        if (raw <= f * mag) {
            step = f * mag;
            break;
        }
    if (wholeSteps) step = std::max(1.0, std::round(step));
    std::string s;
    for (double v = std::ceil(p.lo / step) * step; v <= p.hi + step * 1e-9; v += step) {
        s += line(p.left, p.y(v), p.right, p.y(v), "grid");
        s += text(p.left - 4, p.y(v) + 4, label(v));
    }
    s += line(p.left, p.top, p.left, p.bottom, "axis") + line(p.left, p.bottom, p.right, p.bottom, "axis") + "\n";
    return s;
}

std::string countLabel(double v) { return format("%.0f", v); }

// NG rate bars, one per entry; the counts are in the table beside.
std::string ngRateBars(const std::vector<std::pair<std::string, VerdictCount>>& bars, const std::string& label,
                       std::size_t labelEvery) {
    Plot p;
    p.bottom = 170;
    p.lo = 0;
    double most = 0;
    for (const auto& b : bars) most = std::max(most, b.second.ngRate() * 100);
    p.hi = most > 0 ? most * 1.1 : 1;
    std::string s = svgOpen(200, label) + yAxis(p, [](double v) { return format(v < 10 ? "%.1f%%" : "%.0f%%", v); });
    const double slot = (p.right - p.left) / double(std::max<std::size_t>(1, bars.size()));
    for (std::size_t i = 0; i < bars.size(); ++i) {
        const VerdictCount& c = bars[i].second;
        const double x = p.left + slot * double(i) + slot * 0.1;
        const double w = slot * 0.8;
        const double rate = c.ngRate() * 100;
        if (c.total() > 0) s += rect(x, p.y(rate), w, p.bottom - p.y(rate), "ng");
        if (i % labelEvery == 0) s += text(x + w / 2, p.bottom + 14, bars[i].first, "middle");
    }
    s += "<text class=\"ngtext\" x=\"" + format("%.1f", p.right) + "\" y=\"194\" text-anchor=\"end\">■ NG率</text>\n</svg>\n";
    return s;
}

// The y range: the means and every band drawn, with a margin.
void rangeOf(const ReportGroup& g, double& lo, double& hi) {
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
    if (!(lo <= hi)) {
        lo = 0;
        hi = 360;
    }
    const double pad = std::max(1.0, (hi - lo) * 0.08);
    lo = std::max(0.0, std::floor(lo - pad));
    hi = std::min(360.0, std::ceil(hi + pad));
    if (hi <= lo) hi = lo + 1;
}

std::string histogramSvg(const ReportGroup& g) {
    double lo, hi;
    rangeOf(g, lo, hi);
    // A round bin width giving at most 60 bars.
    int width = 1;  // in 0.1 degree bins
    for (int w : {1, 2, 5, 10, 20, 50, 100, 200, 500, 1000})
        if ((hi - lo) * ReportGroup::kBinsPerDegree / w <= 60) {
            width = w;
            break;
        } else {
            width = w;
        }
    const int first = int(lo * ReportGroup::kBinsPerDegree) / width * width;
    const int last = std::min(ReportGroup::kBins - 1, int(hi * ReportGroup::kBinsPerDegree));
    std::vector<std::uint64_t> bars;
    for (int b = first; b <= last; b += width) {
        std::uint64_t n = 0;
        for (int i = b; i < b + width && i < ReportGroup::kBins; ++i) n += g.histogram[std::size_t(i)];
        bars.push_back(n);
    }
    std::uint64_t most = 1;
    for (std::uint64_t n : bars) most = std::max(most, n);
    Plot p;
    p.bottom = 190;
    p.lo = 0;
    p.hi = double(most);
    const double x0 = double(first) / ReportGroup::kBinsPerDegree;
    const double x1 = double(first + int(bars.size()) * width) / ReportGroup::kBinsPerDegree;
    const auto x = [&](double hue) { return p.left + (hue - x0) / (x1 - x0) * (p.right - p.left); };
    std::string s = svgOpen(224, "平均色相の分布") + yAxis(p, countLabel, true);
    const double barWidth = double(width) / ReportGroup::kBinsPerDegree;
    for (std::size_t i = 0; i < bars.size(); ++i) {
        if (bars[i] == 0) continue;
        const double h0 = x0 + barWidth * double(i);
        s += rect(x(h0), p.y(double(bars[i])), x(h0 + barWidth) - x(h0), p.bottom - p.y(double(bars[i])), "bar");
    }
    for (double t = std::ceil(x0); t <= x1; t += std::max(1.0, std::ceil((x1 - x0) / 8)))
        s += text(x(t), p.bottom + 14, format("%.0f", t), "middle");
    if (g.anyBand && g.oneBand) {
        s += line(x(g.band.low), p.top, x(g.band.low), p.bottom, "limit") +
             text(x(g.band.low), p.top + 10, "LSL " + std::to_string(g.band.low), "end");
        s += line(x(g.band.high), p.top, x(g.band.high), p.bottom, "limit") +
             text(x(g.band.high), p.top + 10, " USL " + std::to_string(g.band.high), "start");
    } else {
        for (const BandSpan& b : g.bands)
            s += line(x(b.band.low), p.top, x(b.band.low), p.bottom, "limit") +
                 line(x(b.band.high), p.top, x(b.band.high), p.bottom, "limit");
    }
    if (g.hue.n > 0) s += line(x(g.hue.mean), p.top + 14, x(g.hue.mean), p.bottom, "meanline");
    s += text(p.right, 220, "平均色相", "end") + "\n</svg>\n";
    return s;
}

std::string trendSvg(const ReportGroup& g) {
    const TrendChart& t = g.trend;
    double lo, hi;
    rangeOf(g, lo, hi);
    Plot p;
    p.bottom = 230;
    p.lo = lo;
    p.hi = hi;
    // Drawn point by point, the chart spans the inspections' own times (a
    // short session fills the width); in slices, the whole period.
    std::int64_t viewStart = t.start, viewSpan = t.span;
    if (!t.overflowed && !t.points.empty()) {
        std::int64_t first = t.points.front().millis, last = first;
        for (const ChartPoint& pt : t.points) {
            first = std::min(first, pt.millis);
            last = std::max(last, pt.millis);
        }
        const std::int64_t pad = std::max<std::int64_t>(60000, (last - first) / 20);
        viewStart = first - pad;
        viewSpan = last - first + 2 * pad;
    }
    const auto x = [&](std::int64_t ms) {
        const double at = std::clamp(double(ms - viewStart) / double(viewSpan), 0.0, 1.0);
        return p.left + at * (p.right - p.left);
    };
    std::string s = svgOpen(260, "平均色相の推移");
    for (const BandSpan& b : g.bands) {
        const double bx0 = x(b.firstMillis), bx1 = std::max(x(b.lastMillis), bx0 + 2);
        s += rect(bx0, p.y(b.band.high), bx1 - bx0, p.y(b.band.low) - p.y(b.band.high), "band");
        s += line(bx0, p.y(b.band.high), bx1, p.y(b.band.high), "limit");
        s += line(bx0, p.y(b.band.low), bx1, p.y(b.band.low), "limit");
    }
    s += yAxis(p, countLabel);
    if (!t.overflowed) {
        std::string ok = "<path class=\"dots\" d=\"", ng = "<path class=\"ngdots\" d=\"";
        for (const ChartPoint& pt : t.points) {
            if (std::isnan(pt.mean)) continue;
            (pt.verdict == Verdict::Ok ? ok : ng) +=
                "M" + format("%.1f", x(pt.millis)) + " " + format("%.1f", p.y(pt.mean)) + "h0.01";
        }
        s += ok + "\"/>" + ng + "\"/>\n";
    } else {
        // One stroke from min to max and a mark at the mean per time slice.
        std::string spread = "<path class=\"spread\" d=\"", mean = "<path class=\"dots\" d=\"",
                    rug = "<path class=\"ngrug\" d=\"";
        const double slice = double(t.span) / double(t.buckets.size());
        for (std::size_t i = 0; i < t.buckets.size(); ++i) {
            const ChartBucket& b = t.buckets[i];
            const double bx = x(t.start + std::int64_t((double(i) + 0.5) * slice));
            if (b.ng > 0) rug += "M" + format("%.1f", bx) + " " + format("%.1f", p.bottom - 1) + "v-6";
            if (b.n == 0) continue;
            spread += "M" + format("%.1f", bx) + " " + format("%.1f", p.y(b.max)) + "V" + format("%.1f", p.y(b.min));
            mean += "M" + format("%.1f", bx) + " " + format("%.1f", p.y(b.sum / double(b.n))) + "h0.01";
        }
        s += spread + "\"/>" + mean + "\"/>" + rug + "\"/>\n";
    }
    const bool withTime = viewSpan <= 3 * kDayMillis;
    for (int i = 0; i <= 4; ++i) {
        const std::int64_t ms = viewStart + viewSpan * i / 4;
        s += text(x(ms), p.bottom + 14, millisText(ms, withTime, viewSpan <= 20 * 60000),
                  i == 0 ? "start" : i == 4 ? "end" : "middle");
    }
    s += "\n</svg>\n";
    return s;
}

std::string trendNote(const ReportGroup& g) {
    return g.trend.overflowed
               ? "<p class=\"note\">記録が多いため、時間を " + num(g.trend.buckets.size()) +
                     " 区間に分け、区間ごとの最小〜最大（縦線）と平均（点）を、下端の赤い印でNGのあった区間を示します。"
                     "緑の帯が判定範囲です。</p>\n"
               : std::string("<p class=\"note\">点が各検査の平均色相（NGは赤）、緑の帯が判定範囲です。</p>\n");
}

// --- HTML --------------------------------------------------------------------

const char* const kStyle = R"(
body { font-family: "Yu Gothic", "Meiryo", "IPAGothic", "Noto Sans CJK JP", sans-serif; color: #222;
       background: #fff; margin: 1.5em auto; max-width: 720px; line-height: 1.5; }
h1 { font-size: 1.6em; border-bottom: 2px solid #444; }
h2 { font-size: 1.25em; border-left: 6px solid #5b7; padding-left: .4em; }
h3 { font-size: 1.05em; }
table { border-collapse: collapse; margin: .5em 0; font-size: .9em; }
th, td { border: 1px solid #aaa; padding: 2px 8px; }
th { background: #eee; font-weight: normal; }
td.n { text-align: right; font-variant-numeric: tabular-nums; }
td.ngv { color: #c00; }
table.nglist td { white-space: nowrap; font-size: .9em; }
.note { color: #555; font-size: .9em; }
svg.chart { width: 100%; max-width: 680px; height: auto; display: block; margin: .5em 0; }
svg text { font-size: 11px; fill: #333; }
svg .grid { stroke: #e4e4e4; } svg .axis { stroke: #666; }
svg .ng { fill: #d33; } svg .ngtext { fill: #d33; }
svg .bar { fill: #79b; stroke: #fff; stroke-width: .5; }
svg .band { fill: #4a4; fill-opacity: .12; }
svg .limit { stroke: #c33; stroke-dasharray: 5 3; }
svg .meanline { stroke: #225; stroke-width: 1.5; }
svg .dots { stroke: #357; stroke-width: 3; stroke-linecap: round; fill: none; }
svg .ngdots { stroke: #d22; stroke-width: 4; stroke-linecap: round; fill: none; }
svg .spread { stroke: #9ab; stroke-opacity: .7; stroke-width: 1; fill: none; }
svg .ngrug { stroke: #d22; stroke-width: 1.5; fill: none; }
img.thumb { display: block; width: 80px; height: auto; border: 1px solid #888; }
@page { size: A4; margin: 12mm; }
@media print {
  body { margin: 0; max-width: none; font-size: 10pt; }
  section { break-before: page; page-break-before: always; }
  section.first { break-before: auto; page-break-before: auto; }
  table, svg.chart, tr { break-inside: avoid; page-break-inside: avoid; }
  a { color: inherit; text-decoration: none; }
}
)";

void countsTable(std::string& h, const char* head, const std::vector<std::pair<std::string, VerdictCount>>& rows) {
    h += "<table><tr><th>" + std::string(head) + "</th><th>OK</th><th>NG</th><th>計</th><th>NG率</th></tr>\n";
    for (const auto& r : rows)
        h += "<tr><td>" + htmlEscape(r.first) + "</td><td class=\"n\">" + num(r.second.ok) + "</td><td class=\"n\">" +
             num(r.second.ng) + "</td><td class=\"n\">" + num(r.second.total()) + "</td><td class=\"n\">" +
             percentOf(r.second) + "</td></tr>\n";
    h += "</table>\n";
}

void capabilityTable(std::string& h, const ReportGroup& g) {
    const bool banded = g.anyBand && g.oneBand;
    const Capability c = banded ? processCapability(g.hue, g.band) : Capability();
    h += "<table>";
    h += "<tr><th>件数</th><td class=\"n\">" + num(g.hue.n) + "</td></tr>";
    h += "<tr><th>平均 μ</th><td class=\"n\">" + (g.hue.n > 0 ? format("%.3f", g.hue.mean) : "—") + "</td></tr>";
    h += "<tr><th>標準偏差 σ（n−1）</th><td class=\"n\">" +
         (g.hue.n >= 2 ? format("%.4f", g.hue.sampleSigma()) : "—") + "</td></tr>";
    h += "<tr><th>最小 / 最大</th><td class=\"n\">" +
         (g.hue.n > 0 ? format("%.3f", g.hue.min) + " / " + format("%.3f", g.hue.max) : "—") + "</td></tr>";
    h += "<tr><th>規格（判定範囲）</th><td class=\"n\">" +
         (banded ? "LSL " + std::to_string(g.band.low) + " 〜 USL " + std::to_string(g.band.high)
                 : std::string(g.anyBand ? "複数" : "—")) +
         "</td></tr>";
    h += "<tr><th>Cp</th><td class=\"n\">" + capabilityText(c.valid, c.cp) + "</td></tr>";
    h += "<tr><th>Cpk</th><td class=\"n\">" + capabilityText(c.valid, c.cpk) + "</td></tr>";
    h += "</table>\n";
    if (g.notANumber > 0)
        h += "<p class=\"note\">領域が空で平均色相のない記録 " + num(g.notANumber) + " 件は計算に含めていません。</p>\n";
    if (g.anyBand && !g.oneBand)
        h += "<p class=\"note\">期間中に判定範囲が変わったため、工程能力はモデルごとに示します。</p>\n";
}

void groupSection(std::string& h, const char* kind, const ReportGroup& g) {
    h += "<section>\n<h2>" + std::string(kind) + "：" + htmlEscape(g.title) + "</h2>\n";
    countsTable(h, "", {{"判定", g.verdicts}});
    h += "<h3>工程能力</h3>\n";
    capabilityTable(h, g);
    h += "<h3>平均色相の推移</h3>\n" + trendNote(g) + trendSvg(g);
    h += "<h3>平均色相の分布</h3>\n" + histogramSvg(g);
    h += "</section>\n";
}

}  // namespace

void HueStats::add(double x) {
    if (n == 0) {
        min = max = x;
    } else {
        min = std::min(min, x);
        max = std::max(max, x);
    }
    ++n;
    const double delta = x - mean;
    mean += delta / double(n);
    m2 += delta * (x - mean);
}

double HueStats::sampleSigma() const { return n < 2 ? 0.0 : std::sqrt(m2 / double(n - 1)); }

Capability processCapability(const HueStats& s, const JudgementBand& band) {
    Capability c;
    const double sigma = s.sampleSigma();
    if (s.n < 2 || !(sigma > 0)) return c;
    c.valid = true;
    c.cp = (double(band.high) - double(band.low)) / (6 * sigma);
    c.cpk = std::min(double(band.high) - s.mean, s.mean - double(band.low)) / (3 * sigma);
    return c;
}

std::string capabilityText(bool valid, double value) { return valid ? format("%.2f", value) : "—"; }

void TrendChart::setUp(std::int64_t s, std::int64_t length, std::size_t bucketCount, std::size_t limit) {
    start = s;
    span = length > 0 ? length : kDayMillis;
    pointLimit = limit;
    buckets.assign(std::max<std::size_t>(1, bucketCount), ChartBucket());
    points.clear();
    overflowed = false;
}

void TrendChart::add(std::int64_t ms, float mean, Verdict verdict) {
    if (buckets.empty()) return;
    const double at = double(ms - start) / double(span) * double(buckets.size());
    ChartBucket& b = buckets[std::size_t(std::clamp(at, 0.0, double(buckets.size() - 1)))];
    if (verdict == Verdict::Ng) ++b.ng;
    if (!std::isnan(mean)) {
        if (b.n == 0) {
            b.min = b.max = mean;
        } else {
            b.min = std::min(b.min, mean);
            b.max = std::max(b.max, mean);
        }
        ++b.n;
        b.sum += double(mean);
    }
    if (overflowed) return;
    if (points.size() < pointLimit) {
        points.push_back({ms, mean, verdict});
    } else {
        overflowed = true;
        std::vector<ChartPoint>().swap(points);
    }
}

ReportGroup::ReportGroup() : histogram(std::size_t(kBins), 0) {}

void ReportGroup::add(const InspectionRecord& r, std::int64_t millis) {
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
        oneBand = false;
    }
    const auto known = std::find_if(bands.begin(), bands.end(), [&](const BandSpan& b) {
        return b.band.low == r.band.low && b.band.high == r.band.high;
    });
    if (known != bands.end()) {
        known->firstMillis = std::min(known->firstMillis, millis);
        known->lastMillis = std::max(known->lastMillis, millis);
    } else if (bands.size() < kBandsDrawn) {
        bands.push_back({r.band, millis, millis});
    }
    trend.add(millis, r.mean, r.verdict);
    if (std::isnan(r.mean)) {
        ++notANumber;
        return;
    }
    hue.add(double(r.mean));
    const double bin = std::floor(double(r.mean) * kBinsPerDegree);
    histogram[std::size_t(std::clamp(bin, 0.0, double(kBins - 1)))]++;
}

ReportData::ReportData(const ScanPeriod& p, const ReportLimits& l) : period(p), limits(l) {
    setUpGroup(all, "全体");
}

void ReportData::setUpGroup(ReportGroup& group, const std::string& title) const {
    group.title = title;
    const std::int64_t first = daysSinceEpoch(period.from);
    group.trend.setUp(first * kDayMillis, (daysSinceEpoch(period.to) - first + 1) * kDayMillis, limits.buckets,
                      limits.points);
}

void ReportData::add(const InspectionRecord& r) {
    const std::int64_t ms = recordMillis(r.time);
    all.add(r, ms);
    if (r.time.hour >= 0 && r.time.hour < 24) byHour[r.time.hour].add(r.verdict);
    byDay[dayOf(r.time)].add(r.verdict);

    const auto grouped = [&](std::map<std::string, std::size_t>& index, std::vector<ReportGroup>& groups,
                             const std::string& key, const std::string& title, std::uint64_t& dropped) {
        auto it = index.find(key);
        if (it == index.end()) {
            if (groups.size() >= limits.groups) {
                ++dropped;
                return;
            }
            it = index.emplace(key, groups.size()).first;
            groups.emplace_back();
            setUpGroup(groups.back(), title);
        }
        groups[it->second].add(r, ms);
    };
    grouped(stationIndex_, stations, r.computer, r.computer, ungroupedStations);
    std::string modelKey = std::to_string(r.modelHue) + ',' + std::to_string(r.tolerance) + ',' +
                           std::to_string(r.band.low) + ',' + std::to_string(r.band.high) + ',' +
                           std::to_string(r.region.left) + ',' + std::to_string(r.region.top) + ',' +
                           std::to_string(r.region.width) + ',' + std::to_string(r.region.height);
    const auto known = modelIndex_.find(modelKey);
    grouped(modelIndex_, models, modelKey, known == modelIndex_.end() ? modelTitle(r) : std::string(),
            ungroupedModels);

    ++order_;
    if (r.verdict != Verdict::Ng) return;
    ++ngTotal;
    if (limits.ngRows == 0) return;
    const auto heapOrder = [](const NgEntry& a, const NgEntry& b) { return newerFirst(a, b); };
    NgEntry e;
    e.millis = ms;
    e.order = order_;
    if (newestNg.size() == limits.ngRows) {
        if (!newerFirst(e, newestNg.front())) return;
        std::pop_heap(newestNg.begin(), newestNg.end(), heapOrder);
        newestNg.pop_back();
    }
    e.record = r;
    newestNg.push_back(std::move(e));
    std::push_heap(newestNg.begin(), newestNg.end(), heapOrder);
}

std::vector<NgEntry> ReportData::ngNewestFirst() const {
    std::vector<NgEntry> sorted = newestNg;
    std::sort(sorted.begin(), sorted.end(), newerFirst);
    return sorted;
}

bool pictureParts(const std::string& picture, std::vector<std::string>& parts) {
    parts.clear();
    std::string part;
    for (std::size_t i = 0; i <= picture.size(); ++i) {
        const char c = i < picture.size() ? picture[i] : '\\';
        if (c == '\\' || c == '/') {
            if (part.empty() || part == "." || part == ".." || part.find(':') != std::string::npos) return false;
            parts.push_back(part);
            part.clear();
        } else if (static_cast<unsigned char>(c) < 0x20) {
            return false;
        } else {
            part += c;
        }
    }
    return !parts.empty();
}

FolderPictures::FolderPictures(const std::string& folder, const std::string& reportPath) : folder_(folder) {
    std::error_code ec;
    fs::path report = fs::absolute(fs::u8path(reportPath), ec).lexically_normal();
    reportFolder_ = report.parent_path().u8string();
}

bool FolderPictures::resolve(const std::string& picture, std::string& path) {
    std::vector<std::string> parts;
    if (!pictureParts(picture, parts)) return false;
    fs::path p = fs::u8path(folder_);
    for (const std::string& part : parts) p /= fs::u8path(part);
    std::error_code ec;
    if (!fs::is_regular_file(p, ec)) return false;
    path = p.u8string();
    return true;
}

std::string FolderPictures::thumbnail(const std::string& picture) {
    std::string path, bytes, why;
    std::error_code ec;
    if (!resolve(picture, path)) return std::string();
    const std::uintmax_t size = fs::file_size(fs::u8path(path), ec);
    if (ec || size > kLargestPicture || !settingsFileRead(path, bytes)) return std::string();
    FrameImage image;
    if (!decodeBmp24(bytes, image, why) || image.width <= 0 || image.height <= 0) return std::string();
    return "data:image/bmp;base64," + base64(encodeBmp24(shrink(image)));
}

std::string FolderPictures::link(const std::string& picture) {
    std::string path;
    if (!resolve(picture, path)) return std::string();
    std::error_code ec;
    const fs::path target = fs::absolute(fs::u8path(path), ec).lexically_normal();
    const fs::path rel = target.lexically_relative(fs::u8path(reportFolder_));
    if (!rel.empty() && !rel.is_absolute()) return urlEscape(rel.generic_u8string());
    // Another drive: no relative path exists.
    std::string abs = target.generic_u8string();
    return "file://" + std::string(abs.size() > 0 && abs[0] == '/' ? "" : "/") + urlEscape(abs);
}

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
        default: out += static_cast<unsigned char>(c) < 0x20 || c == 0x7F ? '?' : c;
        }
    }
    return out;
}

std::string urlEscape(const std::string& path) {
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : path) {
        const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                           c == '-' || c == '.' || c == '_' || c == '~' || c == '/' || c == ':';
        if (plain) {
            out += char(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

std::string base64(const std::string& bytes) {
    static const char table[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 2 < bytes.size(); i += 3) {
        const std::uint32_t v = std::uint32_t(std::uint8_t(bytes[i])) << 16 |
                                std::uint32_t(std::uint8_t(bytes[i + 1])) << 8 | std::uint8_t(bytes[i + 2]);
        for (int k = 18; k >= 0; k -= 6) out += table[(v >> k) & 63];
    }
    if (i < bytes.size()) {
        std::uint32_t v = std::uint32_t(std::uint8_t(bytes[i])) << 16;
        if (i + 1 < bytes.size()) v |= std::uint32_t(std::uint8_t(bytes[i + 1])) << 8;
        out += table[(v >> 18) & 63];
        out += table[(v >> 12) & 63];
        out += i + 1 < bytes.size() ? table[(v >> 6) & 63] : '=';
        out += '=';
    }
    return out;
}

std::string reportHtml(const ReportData& d, const ScanCounts& counts, PictureSource& pictures) {
    std::string h;
    h.reserve(1 << 20);
    h += "<!DOCTYPE html>\n<html lang=\"ja\">\n<head>\n<meta charset=\"utf-8\">\n"
         "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n<title>検査レポート " +
         dayText(d.period.from) + " 〜 " + dayText(d.period.to) + "</title>\n<style>" + kStyle +
         "</style>\n</head>\n<body>\n<h1>検査レポート</h1>\n";

    h += "<section class=\"first\">\n<h2>概要</h2>\n<table>\n";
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
    h += "</td></tr>\n</table>\n";
    if (counts.skippedLines > 0)
        h += "<p class=\"note\">壊れた行、書きかけの行、列の数が合わない行は集計に含めていません。</p>\n";
    h += "</section>\n";

    std::vector<std::pair<std::string, VerdictCount>> hours;
    for (int i = 0; i < 24; ++i) hours.push_back({(i < 10 ? "0" : "") + std::to_string(i) + "時", d.byHour[i]});
    h += "<section>\n<h2>時間ごとの判定</h2>\n<p class=\"note\">期間中の各時台の合計です。</p>\n";
    h += ngRateBars(hours, "時間ごとの判定", 3);
    countsTable(h, "時刻", hours);
    h += "</section>\n";

    std::vector<std::pair<std::string, VerdictCount>> days;
    for (const auto& day : d.byDay) days.push_back({dayText(day.first), day.second});
    h += "<section>\n<h2>日ごとの判定</h2>\n";
    if (!days.empty()) h += ngRateBars(days, "日ごとの判定", std::max<std::size_t>(1, days.size() / 6 + 1));
    countsTable(h, "日付", days);
    h += "</section>\n";

    h += "<section>\n<h2>平均色相の推移</h2>\n";
    h += trendNote(d.all) + trendSvg(d.all) + "</section>\n";

    h += "<section>\n<h2>平均色相の分布</h2>\n" + histogramSvg(d.all) + "</section>\n";

    h += "<section>\n<h2>工程能力</h2>\n<p class=\"note\">規格は判定範囲（LSL = 判定下限、USL = 判定上限）。"
         "Cp = (USL − LSL) / 6σ、Cpk = min(USL − μ, μ − LSL) / 3σ。</p>\n";
    capabilityTable(h, d.all);
    if (d.models.size() > 1) {
        h += "<table><tr><th>モデル</th><th>件数</th><th>μ</th><th>σ</th><th>Cp</th><th>Cpk</th></tr>\n";
        for (const ReportGroup& m : d.models) {
            const Capability c = processCapability(m.hue, m.band);
            h += "<tr><td>" + htmlEscape(m.title) + "</td><td class=\"n\">" + num(m.hue.n) + "</td><td class=\"n\">" +
                 (m.hue.n ? format("%.3f", m.hue.mean) : "—") + "</td><td class=\"n\">" +
                 (m.hue.n >= 2 ? format("%.4f", m.hue.sampleSigma()) : "—") + "</td><td class=\"n\">" +
                 capabilityText(c.valid, c.cp) + "</td><td class=\"n\">" + capabilityText(c.valid, c.cpk) +
                 "</td></tr>\n";
        }
        h += "</table>\n";
    }
    h += "</section>\n";

    if (d.stations.size() > 1) {
        for (const ReportGroup& g : d.stations) groupSection(h, "端末", g);
        if (d.ungroupedStations > 0)
            h += "<p class=\"note\">ほかの端末の記録 " + num(d.ungroupedStations) + " 件は端末別には示していません。</p>\n";
    }
    if (d.models.size() > 1) {
        for (const ReportGroup& g : d.models) groupSection(h, "モデル", g);
        if (d.ungroupedModels > 0)
            h += "<p class=\"note\">ほかのモデルの記録 " + num(d.ungroupedModels) + " 件はモデル別には示していません。</p>\n";
    }

    const std::vector<NgEntry> ng = d.ngNewestFirst();
    h += "<section>\n<h2>NG一覧</h2>\n";
    h += "<p class=\"note\">NG " + num(d.ngTotal) + " 件";
    if (d.ngTotal > ng.size())
        h += "のうち新しい " + num(ng.size()) + " 件を示します（ほか " + num(d.ngTotal - ng.size()) + " 件）";
    h += "。";
    const std::size_t thumbs = std::min(ng.size(), d.limits.thumbnails);
    if (ng.size() > thumbs)
        h += "画像の縮小表示は新しい " + num(thumbs) + " 件までで、それより前は画像へのリンクのみです。";
    h += "</p>\n";
    if (!ng.empty()) {
        h += "<table class=\"nglist\"><tr><th>日時</th><th>端末</th><th>No.</th><th>平均色相</th><th>割合</th>"
             "<th>モデル</th><th>トリガー</th><th>画像</th></tr>\n";
        for (std::size_t i = 0; i < ng.size(); ++i) {
            const InspectionRecord& r = ng[i].record;
            h += "<tr><td>" + timeText(r.time) + "</td><td>" + htmlEscape(r.computer) + "</td><td class=\"n\">" +
                 std::to_string(r.count) + "</td><td class=\"n ngv\">" +
                 (std::isnan(r.mean) ? std::string("—") : format("%.3f", double(r.mean))) + "</td><td class=\"n\">" +
                 htmlEscape(r.percent) + "</td><td>" + std::to_string(r.modelHue) + " ± " +
                 std::to_string(r.tolerance) + "</td><td>" + triggerSourceText(r.trigger) + "</td><td>";
            const std::string href = r.picture.empty() ? std::string() : pictures.link(r.picture);
            const std::string thumb = i < thumbs && !href.empty() ? pictures.thumbnail(r.picture) : std::string();
            if (href.empty() || (i < thumbs && thumb.empty()))
                h += "画像なし";
            else if (!thumb.empty())
                h += "<a href=\"" + htmlEscape(href) + "\"><img class=\"thumb\" src=\"" + thumb + "\" alt=\"NG画像 " +
                     htmlEscape(r.computer) + " No." + std::to_string(r.count) + "\"></a>";
            else
                h += "<a href=\"" + htmlEscape(href) + "\">画像</a>";
            h += "</td></tr>\n";
        }
        h += "</table>\n";
    }
    h += "</section>\n</body>\n</html>\n";
    return h;
}
