// The file and directory copier against `/bin/cp -a` of the same source,
// tmpfs volume to tmpfs volume in the appliance sandbox: one 200 MB file
// (KESTCopyFileCopy) and a tree of 10 000 files of 4 KB in 100 directories
// (KESTCopyFileCopyDirectory), both keeping the owner, without the ACL
// tool or the media index. Each side runs five rounds, alternating which
// goes first; each figure is the median, the copy removed between rounds.
// A third row moves a share of 2 000 files of 4 KB, each with a resource
// stream beside it and a folder of its own in "@eaDir" (KESTShareMove to
// the other volume through its @tmp), against `cp -a` of the same tree;
// the share is laid again, untimed, before each move.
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
#include <optional>
#include <string>
#include <vector>

#include "kestcopy.h"
#include "kestshare.h"
#include "ratio_line.hpp"
#include "rounds.hpp"
#include "sandbox.hpp"
#include "space_map_fixture.hpp"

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
constexpr int kShareDirs = 20;
constexpr int kShareFilesPerDir = 100;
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

// A share whose every file has its metadata beside it: a resource stream
// and a folder of its own in its folder's "@eaDir" holding a thumbnail.
void make_share(Sandbox &sb) {
    const RunResult r = sb.call([] {
        const std::string block(kSmallBytes, 'm');
        const auto put = [&block](const std::string &path) {
            const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
            if (fd < 0) return false;
            const bool ok = ::write(fd, block.data(), block.size()) == static_cast<ssize_t>(block.size()) &&
                            ::fchown(fd, 1024, 100) == 0;
            ::close(fd);
            return ok;
        };
        if (::mkdir("/volume1/src/share", 0777) != 0) return 1;
        for (int d = 0; d < kShareDirs; ++d) {
            const std::string dir = "/volume1/src/share/d" + std::to_string(d);
            if (::mkdir(dir.c_str(), 0755) != 0 || ::mkdir((dir + "/@eaDir").c_str(), 0777) != 0) return 2;
            for (int f = 0; f < kShareFilesPerDir; ++f) {
                const std::string name = "f" + std::to_string(f) + ".dat";
                if (!put(dir + "/" + name) || !put(dir + "/@eaDir/" + name + "@KestResource") ||
                    ::mkdir((dir + "/@eaDir/" + name).c_str(), 0777) != 0 || !put(dir + "/@eaDir/" + name + "/thumb"))
                    return 3;
            }
        }
        return 0;
    });
    if (!r.exited || r.value != 0) fail("making the share", r);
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

// The move takes its source away: it is laid again before each, untimed.
Pair measure_move(Sandbox &sb) {
    std::vector<double> kest, cp;
    auto ours_run = [&] {
        sh(sb, "/bin/cp -a /volume1/src/share /volume1/music");
        kest.push_back(seconds_of([&] {
            const RunResult r = sb.call(
                [] { return KESTShareMove("/volume1/music", "/volume2/music", KEST_SHARE_MOVE_ALL, nullptr) == 0 ? 0 : 1; },
                600);
            if (!r.exited || r.value != 0) fail("KESTShareMove", r);
        }));
        sh(sb, "rm -rf /volume2/music");
    };
    auto cp_run = [&] {
        cp.push_back(seconds_of([&] { sh(sb, "/bin/cp -a /volume1/src/share /volume2/music"); }));
        sh(sb, "rm -rf /volume2/music");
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

void report(const char *name, const Pair &p, std::optional<double> aim) {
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
    namespace sm = kest::testing::space_map;
    sb.write("/etc.defaults/kestinfo.conf", sm::kPorts);
    sb.write(sm::kPath, sm::file(sm::md_space("/dev/md2", "/volume1") + sm::md_space("/dev/md3", "/volume2")));
    sb.tmpfs("/volume1", kFileBytes + 256 * kMiB, "/dev/md2");
    sb.tmpfs("/volume2", kFileBytes + 256 * kMiB, "/dev/md3");
    sb.standin("/usr/kest/bin/kestacltool");
    sb.standin("/usr/kest/bin/kestindex");
    make_sources(sb);
    make_share(sb);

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

    report("share_move_2000x4KB_companions", measure_move(sb), std::nullopt);
    return 0;
}
