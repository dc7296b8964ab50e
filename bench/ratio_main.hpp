// A main for benchmark programs that compare our code against a baseline
// doing the same work in the same run, so that a noisy machine cancels out.
//
// Name the pairs kest_<X> and base_<X> (with the same arguments). After the
// usual table, one line per pair (see ratio_line.hpp):
//     ratio <X>/<args>: <kest median real time / base median real time>x (aim ...)
// Use as: KEST_BENCH_MAIN({"<X>/<args>", <aim>}, ...), naming only the pairs
// that have an aim. KEST_BENCH_MAIN_WITH(options, ...) also names the pairs
// judged on CPU time (RatioOptions) and may leave the heap as glibc has it.
//
// Each pair runs on its own, its two sides' repetitions shuffled together
// (the library's random interleaving), and each side's figure is the median
// of its repetitions: a side run whole before the other would meet another
// moment's load, and one slow repetition would move a mean. Benchmarks
// that are no pair run alone in their turn. The heap keeps what is freed
// (see keep_freed_heap): otherwise a side whose freeing leaves a large free
// top (one big block, as our containers use) has it given back and faults
// it in again every round, while one of many small blocks reuses them, a
// page-fault cost that swings tenfold with the machine's load. The command
// line may set other repetitions, times or filters.
#pragma once

#include <unistd.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <initializer_list>
#include <map>
#include <optional>
#include <ostream>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "keep_heap.hpp"
#include "ratio_line.hpp"

namespace kest::bench {

// The most each ratio should come to, by the pair's name without its prefix.
using Aims = std::map<std::string, double>;

struct RatioOptions {
    // Pairs (names without their prefix) whose two sides make the same
    // system call: judged on the CPU time of the process, which the load
    // beside it moves less than the time on the wall.
    std::vector<std::string> cpu_time;
    // The heap as every daemon has it (no keep_freed_heap): for pairs whose
    // cost is the freeing and faulting in that heap does.
    bool default_heap = false;
};

// Said instead of the library's own warning that it was built for debugging
// (Debian's package is): the code measured is built optimised, and each
// ratio sets two timings of the same harness against each other.
inline constexpr const char kDebugLibraryNote[] =
    "note: the Google Benchmark library is a debug build; the code measured is optimised, and both sides of "
    "every ratio run under the same library";

class RatioReporter : public benchmark::ConsoleReporter {
public:
    RatioReporter(OutputOptions opts, Aims aims, std::vector<std::string> cpu = {})
        : ConsoleReporter(opts), aims_(std::move(aims)), cpu_(cpu.begin(), cpu.end()) {}

    // The width of the name column, for every run the program makes.
    void set_name_width(std::size_t width) { name_width_ = width; }

    // Said once: each pair is a run of its own, the context is the same.
    bool ReportContext(const Context &context) override {
        if (context_told_) return true;
        context_told_ = true;
        Context wide = context;
        if (name_width_ > wide.name_field_width) wide.name_field_width = name_width_;
        std::ostream &err = GetErrorStream();
        std::ostringstream captured;
        SetErrorStream(&captured);
        const bool ok = ConsoleReporter::ReportContext(wide);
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
            const bool cpu = cpu_.count(name.substr(name.find('_') + 1)) != 0;
            double secs = (cpu ? r.GetAdjustedCPUTime() : r.GetAdjustedRealTime()) /
                          benchmark::GetTimeUnitMultiplier(r.time_unit);
            if (r.run_type == Run::RT_Aggregate) {
                if (r.aggregate_name == "median") {
                    if (!sums_.count(name) && !medians_.count(name)) order_.push_back(name);
                    medians_[name] = secs;
                }
                continue;
            }
            Sum &s = sums_[name];
            if (s.count == 0 && !medians_.count(name)) order_.push_back(name);
            s.total += secs;
            ++s.count;
        }
    }

    // The ratio lines, once every run is done.
    void report_ratios() {
        std::ostream &out = GetOutputStream();
        for (const std::string &name : order_) {
            static const std::string kKest = "kest_";
            if (name.compare(0, kKest.size(), kKest) != 0) continue;
            std::string rest = name.substr(kKest.size());
            std::string base = "base_" + rest;
            if (!sums_.count(base) && !medians_.count(base)) continue;
            double k = time_of(name), b = time_of(base);
            if (b <= 0) continue;
            auto aim = aims_.find(rest);
            out << ratio_line(rest, k / b, aim != aims_.end() ? std::optional<double>(aim->second) : std::nullopt,
                              cpu_.count(rest) ? "CPU time" : "")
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
    std::set<std::string> cpu_;
    std::size_t name_width_ = 0;
    bool context_told_ = false;
    std::vector<std::string> order_;
    std::map<std::string, Sum> sums_;
    std::map<std::string, double> medians_;
};

// The names of the benchmarks the command line selects, in their order.
class NameLister : public benchmark::BenchmarkReporter {
public:
    bool ReportContext(const Context &) override { return true; }
    void ReportRuns(const std::vector<Run> &) override {}
};

// The defaults, before the caller's own arguments (the last of a flag wins).
inline constexpr const char *kRatioDefaults[] = {
    "--benchmark_repetitions=9",
    "--benchmark_enable_random_interleaving=true",
    "--benchmark_min_time=0.1",
    "--benchmark_display_aggregates_only=true",
};

// A name as an extended regular expression matching it alone.
inline std::string regex_quote(const std::string &name) {
    std::string out;
    for (char c : name) {
        if (std::string_view("\\.[]()*+?^$|{}").find(c) != std::string_view::npos) out += '\\';
        out += c;
    }
    return out;
}

inline int ratio_main(int argc, char **argv, std::initializer_list<std::pair<const std::string, double>> aims,
                      const RatioOptions &options = {}) {
    if (!options.default_heap) keep_freed_heap();
    std::vector<char *> args{argv[0]};
    for (const char *d : kRatioDefaults) args.push_back(const_cast<char *>(d));
    for (int i = 1; i < argc; ++i) args.push_back(argv[i]);
    // Listed first (the same flags and filter, nothing run), then run.
    static char kList[] = "--benchmark_list_tests=true", kRun[] = "--benchmark_list_tests=false";
    std::vector<std::string> names;
    {
        std::vector<char *> list = args;
        list.push_back(kList);
        int n = static_cast<int>(list.size());
        list.push_back(nullptr);
        benchmark::Initialize(&n, list.data());
        if (benchmark::ReportUnrecognizedArguments(n, list.data())) return 1;
        NameLister lister;
        std::ostringstream listed;
        lister.SetOutputStream(&listed);
        lister.SetErrorStream(&listed);
        benchmark::RunSpecifiedBenchmarks(&lister);
        std::istringstream lines(listed.str());
        for (std::string line; std::getline(lines, line);)
            if (!line.empty()) names.push_back(line);
    }
    args.push_back(kRun);
    int n = static_cast<int>(args.size());
    args.push_back(nullptr);
    benchmark::Initialize(&n, args.data());
    RatioReporter reporter(::isatty(STDOUT_FILENO) ? benchmark::ConsoleReporter::OO_Color
                                                  : benchmark::ConsoleReporter::OO_None,
                           Aims(aims), options.cpu_time);
    std::size_t width = 0;
    for (const std::string &name : names) width = std::max(width, name.size() + 10);  // "_median" etc.
    reporter.set_name_width(width);
    // In the order listed, each kest_ benchmark with its base_ twin.
    std::vector<bool> done(names.size());
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (done[i]) continue;
        done[i] = true;
        std::string spec = regex_quote(names[i]);
        if (names[i].rfind("kest_", 0) == 0) {
            const std::string twin = "base_" + names[i].substr(5);
            for (std::size_t j = i + 1; j < names.size(); ++j)
                if (!done[j] && names[j] == twin) {
                    done[j] = true;
                    spec += "|" + regex_quote(twin);
                    break;
                }
        }
        benchmark::RunSpecifiedBenchmarks(&reporter, "^(" + spec + ")$");
    }
    reporter.report_ratios();
    benchmark::Shutdown();
    return 0;
}

}  // namespace kest::bench

#define KEST_BENCH_MAIN(...) \
    int main(int argc, char **argv) { return ::kest::bench::ratio_main(argc, argv, {__VA_ARGS__}); }
#define KEST_BENCH_MAIN_WITH(options, ...) \
    int main(int argc, char **argv) { return ::kest::bench::ratio_main(argc, argv, {__VA_ARGS__}, options); }
