// A main for benchmark programs that compare our code against a baseline
// doing the same work in the same run, so that a noisy machine cancels out.
//
// Name the pairs kest_<X> and base_<X> (with the same arguments). After the
// usual table, one line per pair (see ratio_line.hpp):
//     ratio <X>/<args>: <kest real time / base real time>x (aim ...)
// Use as: KEST_BENCH_MAIN({"<X>/<args>", <aim>}, ...), naming only the pairs
// that have an aim.
#pragma once

#include <unistd.h>

#include <benchmark/benchmark.h>

#include <initializer_list>
#include <map>
#include <optional>
#include <ostream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "ratio_line.hpp"

namespace kest::bench {

// The most each ratio should come to, by the pair's name without its prefix.
using Aims = std::map<std::string, double>;

// Said instead of the library's own warning that it was built for debugging
// (Debian's package is): the code measured is built optimised, and each
// ratio sets two timings of the same harness against each other.
inline constexpr const char kDebugLibraryNote[] =
    "note: the Google Benchmark library is a debug build; the code measured is optimised, and both sides of "
    "every ratio run under the same library";

class RatioReporter : public benchmark::ConsoleReporter {
public:
    RatioReporter(OutputOptions opts, Aims aims) : ConsoleReporter(opts), aims_(std::move(aims)) {}

    bool ReportContext(const Context &context) override {
        std::ostream &err = GetErrorStream();
        std::ostringstream captured;
        SetErrorStream(&captured);
        const bool ok = ConsoleReporter::ReportContext(context);
        SetErrorStream(&err);
        std::istringstream lines(captured.str());
        for (std::string line; std::getline(lines, line);)
            err << (line.find("Library was built as DEBUG") != std::string::npos ? kDebugLibraryNote : line) << "\n";
        err.flush();
        return ok;
    }

    void ReportRuns(const std::vector<Run> &runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run &r : runs) {
            if (r.error_occurred) continue;
            // The function and its arguments, without the repetition and
            // timing suffixes, which the pair shares.
            std::string name = r.run_name.function_name;
            if (!r.run_name.args.empty()) name += "/" + r.run_name.args;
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
            auto aim = aims_.find(rest);
            out << ratio_line(rest, k / b, aim != aims_.end() ? std::optional<double>(aim->second) : std::nullopt)
                << "\n";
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

    Aims aims_;
    std::vector<std::string> order_;
    std::map<std::string, Sum> sums_;
    std::map<std::string, double> medians_;
};

inline int ratio_main(int argc, char **argv, std::initializer_list<std::pair<const std::string, double>> aims) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    RatioReporter reporter(::isatty(STDOUT_FILENO) ? benchmark::ConsoleReporter::OO_Color
                                                  : benchmark::ConsoleReporter::OO_None,
                           Aims(aims));
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}

}  // namespace kest::bench

#define KEST_BENCH_MAIN(...) \
    int main(int argc, char **argv) { return ::kest::bench::ratio_main(argc, argv, {__VA_ARGS__}); }
