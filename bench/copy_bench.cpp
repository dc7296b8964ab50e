// The file and directory copier against `/bin/cp -a` of the same source,
// tmpfs volume to tmpfs volume in the appliance sandbox: one 200 MB file
// (KESTCopyFileCopy) and a tree of 10 000 files of 4 KB in 100 directories
// (KESTCopyFileCopyDirectory), both keeping the owner, without the ACL
// tool or the media index. Each side runs five rounds, alternating which
// goes first; each figure is the median, the copy removed between rounds.
//
// Usage: copy_bench
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "kestcopy.h"
#include "ratio_line.hpp"
#include "rounds.hpp"
#include "sandbox.hpp"

using kest::appliance::RunOptions;
using kest::appliance::RunResult;
using kest::appliance::Sandbox;

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kRounds = 5;
constexpr std::size_t kMiB = 1u << 20;
constexpr std::size_t kFileBytes = 200 * kMiB;
constexpr int kDirs = 100;
constexpr int kFilesPerDir = 100;
constexpr std::size_t kSmallBytes = 4096;
// What the copier does beyond cp for each file (times, DOS bits, the Mac
// metadata beside it) weighs on the small files, hardly on the big one.
constexpr double kFileAim = 1.1;
constexpr double kTreeAim = 2.0;

[[noreturn]] void fail(const std::string &what, const RunResult &r) {
    std::fprintf(stderr, "copy_bench: %s failed (exit %d, signal %d, value %d): %s\n", what.c_str(), r.exit_code,
                 r.signal, r.value, r.err.c_str());
    std::exit(1);
}

void sh(Sandbox &sb, const std::string &script) {
    RunOptions o;
    o.timeout_seconds = 600;
    const RunResult r = sb.run({"/bin/sh", "-c", script}, o);
    if (!r.exited || r.exit_code != 0) fail(script, r);
}

using kest::bench::median;

double seconds_of(const std::function<void()> &fn) {
    const auto t0 = Clock::now();
    fn();
    return std::chrono::duration<double>(Clock::now() - t0).count();
}

KEST_COPY_OPTIONS options() {
    KEST_COPY_OPTIONS o{};
    o.keepOwner = 1;
    o.noMediaIndex = 1;
    return o;
}

// The sources, owned by a user as shares' files are: one big file of
// varied bytes and the tree of small ones.
void make_sources(Sandbox &sb) {
    sh(sb, "mkdir -p /volume1/src /volume2 && head -c " + std::to_string(kFileBytes) +
               " /dev/urandom > /volume1/src/big.bin && chown 1024:100 /volume1/src/big.bin");
    const RunResult r = sb.call([] {
        std::string block(kSmallBytes, '\0');
        for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>('a' + i % 26);
        if (::mkdir("/volume1/src/tree", 0755) != 0) return 1;
        for (int d = 0; d < kDirs; ++d) {
            const std::string dir = "/volume1/src/tree/d" + std::to_string(d);
            if (::mkdir(dir.c_str(), 0755) != 0 || ::chown(dir.c_str(), 1024, 100) != 0) return 2;
            for (int f = 0; f < kFilesPerDir; ++f) {
                const std::string file = dir + "/f" + std::to_string(f) + ".dat";
                const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
                if (fd < 0) return 3;
                block[0] = static_cast<char>(f);
                const bool ok = ::write(fd, block.data(), block.size()) == static_cast<ssize_t>(block.size()) &&
                                ::fchown(fd, 1024, 100) == 0;
                ::close(fd);
                if (!ok) return 4;
            }
        }
        return 0;
    });
    if (!r.exited || r.value != 0) fail("making the tree", r);
}

struct Pair {
    double kest = 0, cp = 0;  // median seconds
};

// Alternating which side goes first, so neither always follows the
// freeing of the other's copy.
Pair measure(Sandbox &sb, const std::string &what, const std::function<int()> &ours, const std::string &src,
             const std::string &dst) {
    std::vector<double> kest, cp;
    auto ours_run = [&] {
        kest.push_back(seconds_of([&] {
            const RunResult r = sb.call(ours, 600);
            if (!r.exited || r.value != 0) fail(what, r);
        }));
        sh(sb, "rm -rf " + dst);
    };
    auto cp_run = [&] {
        cp.push_back(seconds_of([&] { sh(sb, "/bin/cp -a " + src + " " + dst); }));
        sh(sb, "rm -rf " + dst);
    };
    for (int round = 0; round < kRounds; ++round) {
        if (round % 2 == 0) {
            cp_run();
            ours_run();
        } else {
            ours_run();
            cp_run();
        }
    }
    return {median(kest), median(cp)};
}

void report(const char *name, const Pair &p, double aim) {
    std::printf("copy %s: KESTCopy %.3f s, cp -a %.3f s (median of %d)\n", name, p.kest, p.cp, kRounds);
    std::printf("%s\n", kest::bench::ratio_line(std::string("copy/") + name, p.kest / p.cp, aim).c_str());
    std::fflush(stdout);
}

}  // namespace

int main() {
    const std::string why = Sandbox::unavailable_reason();
    if (!why.empty()) {
        std::printf("copy_bench: skipped, no sandbox: %s\n", why.c_str());
        return 0;
    }
    Sandbox sb;
    sb.tmpfs("/volume1", kFileBytes + 192 * kMiB);
    sb.tmpfs("/volume2", kFileBytes + 192 * kMiB);
    make_sources(sb);

    const Pair file = measure(
        sb, "KESTCopyFileCopy",
        [] {
            const KEST_COPY_OPTIONS o = options();
            return KESTCopyFileCopy("/volume1/src/big.bin", "/volume2/big.bin", &o) == 0 ? 0 : 1;
        },
        "/volume1/src/big.bin", "/volume2/big.bin");
    report("file_200MB", file, kFileAim);

    const Pair tree = measure(
        sb, "KESTCopyFileCopyDirectory",
        [] {
            const KEST_COPY_OPTIONS o = options();
            return KESTCopyFileCopyDirectory("/volume1/src/tree", "/volume2/tree", &o) == 0 ? 0 : 1;
        },
        "/volume1/src/tree", "/volume2/tree");
    report("tree_10000x4KB", tree, kTreeAim);
    return 0;
}
