// What another tolerance would have done to the recorded inspections: each
// record judged again with its own model hue and exactly the product's band
// and comparison on the recorded float mean.
#pragma once

#include <cstdint>
#include <string>

#include "record/record_format.h"
#include "tools/probe/record_scan.h"

struct RetuneRow {
    std::int32_t tolerance = 0;
    std::uint64_t ok = 0;       // verdicts at this tolerance
    std::uint64_t ng = 0;
    std::uint64_t okToNg = 0;   // recorded OK that would be NG
    std::uint64_t ngToOk = 0;
    std::uint64_t inUse = 0;    // records judged with this tolerance
};

class RetuneTally {
public:
    static constexpr std::int32_t kMaxTolerance = 50;  // the model window's range

    RetuneTally();
    void add(const InspectionRecord& record);
    const RetuneRow& row(std::int32_t tolerance) const { return rows_[tolerance]; }
    std::uint64_t otherTolerance() const { return otherTolerance_; }

private:
    RetuneRow rows_[kMaxTolerance + 1];
    std::uint64_t otherTolerance_ = 0;  // recorded tolerances outside 0..50
};

// The table quorlin-probe retune prints.
std::string retuneText(const RetuneTally& tally, const ScanCounts& counts, const ScanPeriod& period);
