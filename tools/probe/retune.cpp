/*
 * Replays inspections against 51 candidate tolerances, 0 to 50, and prints the outcome as a table.
 * Each added record updates every row, so ok plus ng in a row equals the number of records added.
 * The text is built afterwards from those running totals, with the scan's counts and period
 * supplied separately.
 */
#include "tools/probe/retune.h"

#include <cstdio>

#include "inspect/hue.h"

// The row index is the tolerance itself, which lets add and row index directly.
RetuneTally::RetuneTally() {
    for (std::int32_t t = 0; t <= kMaxTolerance; ++t) rows_[t].tolerance = t;
}

void RetuneTally::add(const InspectionRecord& r) {
    // Guards the array index; a record at 51 or -1 goes to otherTolerance_ yet is still rejudged
    // in all rows below.
    if (r.tolerance >= 0 && r.tolerance <= kMaxTolerance)
        ++rows_[r.tolerance].inUse;
    else
        ++otherTolerance_;
    for (std::int32_t t = 0; t <= kMaxTolerance; ++t) {
        RetuneRow& row = rows_[t];
        const Verdict v = judgeHue(r.mean, makeJudgementBand(r.modelHue, t));
        if (v == Verdict::Ok) {
            ++row.ok;
            if (r.verdict == Verdict::Ng) ++row.ngToOk;
        } else {
            // Any verdict other than Ok lands here.
            ++row.ng;
            if (r.verdict == Verdict::Ok) ++row.okToNg;
        }
    }
}

std::string retuneText(const RetuneTally& tally, const ScanCounts& counts, const ScanPeriod& period) {
    char buf[256];
    std::string out;
    // Dates are packed decimal: 20240305 splits into 2024, 03 and 05.
    std::snprintf(buf, sizeof buf, "期間 %04d-%02d-%02d 〜 %04d-%02d-%02d：記録 %llu 件、読み飛ばした行 %llu\n",
                  int(period.from / 10000), int(period.from / 100 % 100), int(period.from % 100),
                  int(period.to / 10000), int(period.to / 100 % 100), int(period.to % 100),
                  static_cast<unsigned long long>(counts.records),
                  static_cast<unsigned long long>(counts.skippedLines));
    out += buf;
    // Console columns: each kanji takes two.
    out += "   許容差        OK        NG    OK->NG    NG->OK  記録時\n";
    for (std::int32_t t = 0; t <= RetuneTally::kMaxTolerance; ++t) {
        const RetuneRow& r = tally.row(t);
        std::snprintf(buf, sizeof buf, "%9d %9llu %9llu %9llu %9llu", int(t), static_cast<unsigned long long>(r.ok),
                      static_cast<unsigned long long>(r.ng), static_cast<unsigned long long>(r.okToNg),
                      static_cast<unsigned long long>(r.ngToOk));
        out += buf;
        // Unused tolerances get no mark, so their lines end after NG->OK.
        if (r.inUse > 0) {
            std::snprintf(buf, sizeof buf, "  * %llu 件", static_cast<unsigned long long>(r.inUse));
            out += buf;
        }
        out += "\n";
    }
    if (tally.otherTolerance() > 0) {
        std::snprintf(buf, sizeof buf, "許容差が 0〜50 の外の記録：%llu 件\n",
                      static_cast<unsigned long long>(tally.otherTolerance()));
        out += buf;
    }
    out += "OK->NG：OK と記録された検査がその許容差では NG になる件数（NG->OK はその逆）。"
           "* はその許容差で判定された記録の件数。\n";
    return out;
}
