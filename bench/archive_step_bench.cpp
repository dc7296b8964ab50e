// The archive step of an update (the system archive decompressed onto the
// data volume, with its progress polling) against a bare `xz -cd` of the
// same archive onto the same volume, in one run inside the appliance sandbox.
// Prints the ratio of the two (the median of the rounds' own, the two
// taking turns to go first) and the step's own peak memory, for a small
// and a large archive: the archive streams from xz to the volume, so the
// peak must not grow with it.
//
// Usage: archive_step_bench [MB ...]   (default: 20 200)
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "ratio_line.hpp"
#include "rounds.hpp"
#include "sandbox.hpp"
#include "updt.h"

using kest::appliance::RunOptions;
using kest::appliance::RunResult;
using kest::appliance::Sandbox;

namespace {

using Clock = std::chrono::steady_clock;
using kest::bench::median;

// Rounds of each side; more of the small archive's, which are short enough
// for one busy moment of the machine to move.
int rounds_for(unsigned mb) { return mb <= 50 ? 15 : 5; }
// The step within 1.05x of the bare decompression.
constexpr double kAim = 1.05;
const char kPatch[] = "/volume1/upd@te";
const char kOutput[] = "/volume1/KestUpgrade.tar";

[[noreturn]] void fail(const std::string &what, const RunResult &r) {
    std::fprintf(stderr, "archive_step_bench: %s failed (exit %d, signal %d): %s\n", what.c_str(), r.exit_code,
                 r.signal, r.err.c_str());
    std::exit(1);
}

void sh(Sandbox &sb, const std::string &script, int timeout = 600) {
    RunOptions o;
    o.timeout_seconds = timeout;
    const RunResult r = sb.run({"/bin/sh", "-c", script}, o);
    if (!r.exited || r.exit_code != 0) fail(script, r);
}

// A root file system's worth of real files (the host's /usr, repeated when
// it is smaller), cut to mb megabytes and compressed as a patch carries it.
void make_patch(Sandbox &sb, unsigned mb) {
    const std::string bytes = std::to_string(static_cast<unsigned long long>(mb) << 20);
    sh(sb, std::string("mkdir -p ") + kPatch +
               " && { while :; do tar -cf - -C / usr 2>/dev/null || exit 0; done; } | head -c " + bytes +
               " > /tmp/root.tar && xz -T0 -3 -c /tmp/root.tar > " + kPatch + "/hda1.tgz && rm /tmp/root.tar");
}

struct Result {
    double step = 0, bare = 0;  // median seconds
    double ratio = 0;           // the median of the rounds' own ratios
    long peak_kb = 0, start_kb = 0;
};

Result measure(unsigned mb) {
    Sandbox sb;
    // Room for the archive and one unpacked copy.
    sb.tmpfs("/volume1", (static_cast<std::size_t>(mb) * 2 + 64) << 20);
    make_patch(sb, mb);

    UPDT_PATCH_VERSION v{};
    v.extractsize = static_cast<int64_t>(mb) << 10;
    Result res;
    std::vector<double> step, bare;
    auto bare_run = [&] {
        const auto t0 = Clock::now();
        sh(sb, std::string("/usr/bin/xz -cd ") + kPatch + "/hda1.tgz > " + kOutput);
        bare.push_back(std::chrono::duration<double>(Clock::now() - t0).count());
        sb.remove(kOutput);
    };
    auto step_run = [&] {
        const auto t0 = Clock::now();
        const RunResult r = sb.call(
            [&] {
                if (UPDTPatchMoveOrExtract(kPatch, "/volume1", &v, 1) != 0) return -1;
                struct rusage ru;
                ::getrusage(RUSAGE_SELF, &ru);
                return static_cast<int>(ru.ru_maxrss);
            },
            600);
        step.push_back(std::chrono::duration<double>(Clock::now() - t0).count());
        if (!r.exited || r.value < 0) fail("the archive step", r);
        res.peak_kb = std::max(res.peak_kb, static_cast<long>(r.value));
        sb.remove(kOutput);
    };
    // Alternating which goes first, so neither always follows the freeing
    // of the other's output.
    for (int round = 0; round < rounds_for(mb); ++round) {
        if (round % 2 == 0) {
            bare_run();
            step_run();
        } else {
            step_run();
            bare_run();
        }
    }
    // A child that does nothing: what every child inherits.
    res.start_kb = sb.call([] {
        struct rusage ru;
        ::getrusage(RUSAGE_SELF, &ru);
        return static_cast<int>(ru.ru_maxrss);
    }).value;
    res.step = median(step);
    res.bare = median(bare);
    res.ratio = kest::bench::paired_ratio(step, bare);
    return res;
}

}  // namespace

int main(int argc, char **argv) {
    const std::string why = Sandbox::unavailable_reason();
    if (!why.empty()) {
        std::printf("archive_step_bench: skipped, no sandbox: %s\n", why.c_str());
        return 0;
    }
    std::vector<unsigned> sizes;
    for (int i = 1; i < argc; ++i) sizes.push_back(static_cast<unsigned>(std::strtoul(argv[i], nullptr, 10)));
    if (sizes.empty()) sizes = {20, 200};

    for (unsigned mb : sizes) {
        const Result r = measure(mb);
        std::printf("archive step %u MB: step %.3f s, xz -cd %.3f s (median of %d)\n", mb, r.step, r.bare,
                    rounds_for(mb));
        const std::string ratio = kest::bench::ratio_line("archive_step/" + std::to_string(mb), r.ratio, kAim);
        std::printf("%s\n", ratio.c_str());
        std::printf("peak memory archive_step/%u: %.1f MB (%.1f MB of it inherited from the bench process)\n", mb,
                    static_cast<double>(r.peak_kb) / 1024, static_cast<double>(r.start_kb) / 1024);
        std::fflush(stdout);
    }
    return 0;
}
