// Runs every registered benchmark with the usual display, then prints one line
//   ratio <group>: <reference>/product = X.XX
// for each benchmark <group>/product that has a <group>/<reference> beside it,
// the reference being plain (the plain definition), previous (the code the
// product replaced) or opencv (OpenCV doing the like): how many times faster
// the product is. With repetitions the medians are compared (the machines we
// measure on are shared and noisy); without, the single runs. CPU time is
// used, so time the process spent descheduled does not count against either
// side.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <iterator>
#include <map>
#include <ostream>
#include <string>
#include <vector>

namespace {

const char* const kReferences[] = {"plain", "previous", "opencv"};

struct Time {
    double seconds = -1.0;
    bool fromMedian = false;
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
            const auto product = times.find("product");
            if (product == times.end() || product->second.seconds <= 0.0) continue;
            for (const char* reference : kReferences) {
                const auto other = times.find(reference);
                if (other == times.end() || other->second.seconds <= 0.0) continue;
                char line[64];
                std::snprintf(line, sizeof line, "%.2f", other->second.seconds / product->second.seconds);
                out << "ratio " << group << ": " << reference << "/product = " << line << '\n';
            }
        }
        out.flush();
    }

private:
    void collect(const Run& run) {
        if (run.error_occurred) return;
        const bool median = run.run_type == Run::RT_Aggregate;
        if (median && run.aggregate_name != "median") return;
        const std::string name = run.run_name.str();
        const std::size_t slash = name.rfind('/');
        if (slash == std::string::npos || slash == 0) return;
        const std::string role = name.substr(slash + 1);
        const bool reference =
            std::find(std::begin(kReferences), std::end(kReferences), role) != std::end(kReferences);
        if (role != "product" && !reference) return;
        const double seconds = run.GetAdjustedCPUTime() / benchmark::GetTimeUnitMultiplier(run.time_unit);
        Time& time = groups_[name.substr(0, slash)][role];
        // A median outranks single repetitions; among single runs the last wins.
        if (median || !time.fromMedian) {
            time.seconds = seconds;
            time.fromMedian = median;
        }
    }

    benchmark::BenchmarkReporter* display_;  // the library's own, never freed
    std::map<std::string, std::map<std::string, Time>> groups_;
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
