// Runs every registered benchmark with the usual display, then prints one line
//   ratio <group>: plain/product = X.XX
// for each pair <group>/plain, <group>/product: how many times faster the
// product is than the plain definition it replaces. With repetitions the
// medians are compared (the machines we measure on are shared and noisy);
// without, the single runs. CPU time is used, so time the process spent
// descheduled does not count against either side.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <ostream>
#include <string>
#include <vector>

namespace {

struct PairTimes {
    double plain = -1.0;
    double product = -1.0;
    bool plainFromMedian = false;
    bool productFromMedian = false;
};

class RatioReporter : public benchmark::BenchmarkReporter {
public:
    explicit RatioReporter(benchmark::BenchmarkReporter* display) : display_(display) {}

    bool ReportContext(const Context& context) override { return display_->ReportContext(context); }

    void ReportRuns(const std::vector<Run>& runs) override {
        display_->ReportRuns(runs);
        for (const Run& run : runs) collect(run);
    }

    void Finalize() override {
        display_->Finalize();
        // A console table gets the lines right under it; other formats keep
        // their output parseable and the lines go to stderr.
        const bool console = dynamic_cast<benchmark::ConsoleReporter*>(display_) != nullptr;
        std::ostream& out = console ? display_->GetOutputStream() : display_->GetErrorStream();
        for (const auto& [group, times] : groups_) {
            if (times.plain <= 0.0 || times.product <= 0.0) continue;
            char line[64];
            std::snprintf(line, sizeof line, "%.2f", times.plain / times.product);
            out << "ratio " << group << ": plain/product = " << line << '\n';
        }
        out.flush();
    }

private:
    void collect(const Run& run) {
        if (run.error_occurred) return;
        const bool median = run.run_type == Run::RT_Aggregate;
        if (median && run.aggregate_name != "median") return;
        const std::string name = run.run_name.str();
        std::string group;
        bool plain;
        if (endsWith(name, "/plain")) {
            group = name.substr(0, name.size() - 6);
            plain = true;
        } else if (endsWith(name, "/product")) {
            group = name.substr(0, name.size() - 8);
            plain = false;
        } else {
            return;
        }
        const double seconds = run.GetAdjustedCPUTime() / benchmark::GetTimeUnitMultiplier(run.time_unit);
        PairTimes& times = groups_[group];
        double& slot = plain ? times.plain : times.product;
        bool& fromMedian = plain ? times.plainFromMedian : times.productFromMedian;
        // A median outranks single repetitions; among single runs the last wins.
        if (median || !fromMedian) {
            slot = seconds;
            fromMedian = median;
        }
    }

    static bool endsWith(const std::string& s, const std::string& tail) {
        return s.size() > tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
    }

    benchmark::BenchmarkReporter* display_;  // the library's own, never freed
    std::map<std::string, PairTimes> groups_;
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    RatioReporter reporter(benchmark::CreateDefaultDisplayReporter());
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
