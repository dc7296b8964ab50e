// A main for benchmark programs that compare our code against a baseline
// doing the same work in the same run, so that a noisy machine cancels out.
//
// Name the pairs kest_<X> and base_<X> (with the same arguments). After the
// usual table, one line per pair:
//     ratio <X>/<args>: <kest real time / base real time>
// Use as: KEST_BENCH_MAIN()
#pragma once

#include <unistd.h>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <ostream>
#include <string>
#include <vector>

namespace kest::bench {

class RatioReporter : public benchmark::ConsoleReporter {
public:
    explicit RatioReporter(OutputOptions opts) : ConsoleReporter(opts) {}

    void ReportRuns(const std::vector<Run> &runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run &r : runs) {
            if (r.error_occurred) continue;
            std::string name = r.run_name.str();
            // Seconds per iteration, whatever unit the run was shown in.
            double secs = r.GetAdjustedRealTime() / benchmark::GetTimeUnitMultiplier(r.time_unit);
            if (r.run_type == Run::RT_Aggregate) {
                if (r.aggregate_name == "median") medians_[name] = secs;
                continue;
            }
            Sum &s = sums_[name];
            if (s.count == 0) order_.push_back(name);
            s.total += secs;
            ++s.count;
        }
    }

    void Finalize() override {
        ConsoleReporter::Finalize();
        std::ostream &out = GetOutputStream();
        for (const std::string &name : order_) {
            static const std::string kKest = "kest_";
            if (name.compare(0, kKest.size(), kKest) != 0) continue;
            std::string rest = name.substr(kKest.size());
            std::string base = "base_" + rest;
            if (!sums_.count(base)) continue;
            double k = time_of(name), b = time_of(base);
            if (b <= 0) continue;
            char line[64];
            std::snprintf(line, sizeof line, "%.3f", k / b);
            out << "ratio " << rest << ": " << line << "\n";
        }
        out.flush();
    }

private:
    struct Sum {
        double total = 0;
        int count = 0;
    };

    // The median of repetitions when there were any, else the mean.
    double time_of(const std::string &name) const {
        auto m = medians_.find(name);
        if (m != medians_.end()) return m->second;
        const Sum &s = sums_.at(name);
        return s.total / s.count;
    }

    std::vector<std::string> order_;
    std::map<std::string, Sum> sums_;
    std::map<std::string, double> medians_;
};

inline int ratio_main(int argc, char **argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    RatioReporter reporter(::isatty(STDOUT_FILENO) ? benchmark::ConsoleReporter::OO_Color
                                                  : benchmark::ConsoleReporter::OO_None);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}

}  // namespace kest::bench

#define KEST_BENCH_MAIN() \
    int main(int argc, char **argv) { return ::kest::bench::ratio_main(argc, argv); }
