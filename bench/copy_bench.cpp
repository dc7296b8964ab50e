// The file and directory copier against the system's cp of the same
// source, run as a process of its own (no shell), in the appliance sandbox:
// tmpfs to tmpfs, and on ext4 images (the appliance's volume file system)
// within one volume and from one volume to a second. File rows (a 200 MB
// file, a big one) also meet a plain read/write loop of 128 KiB blocks in
// the calling process; each is judged against the better of the two. Tree
// rows (10 000 files of 4 KB in 100 folders, 100 000 empty files, a chain
// of folders 1 000 deep with a file each) meet `cp -a`. Everything keeps
// its owner, without the ACL tool or the media index. Each side runs its
// rounds alternating which goes first; each ratio is the median of the
// rounds' own. A share move of 2 000 files of 4 KB, each with a resource
// stream beside it and a folder of its own in "@eaDir" (KESTShareMove
// through the other volume's @tmp), meets `cp -a` of the same tree; the
// share is laid again, untimed, before each move. Once per pair of
// volumes the tree copy of the 4 KB files runs under `strace -c -f` and the
// system calls per copied file are printed.
//
// The big file is KEST_COPY_BENCH_BIG_MB megabytes (1024 unless set: 2 GB
// rounds take minutes on a loaded machine).
//
// Usage: copy_bench
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "kestcopy.h"
#include "kestshare.h"
#include "ratio_line.hpp"
#include "rounds.hpp"
#include "sandbox.hpp"
#include "space_map_fixture.hpp"

extern char **environ;

using kest::appliance::RunOptions;
using kest::appliance::RunResult;
using kest::appliance::Sandbox;

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kRounds = 5;
constexpr int kHeavyRounds = 3;
constexpr std::size_t kMiB = 1u << 20;
constexpr std::size_t kFileBytes = 200 * kMiB;
constexpr int kDirs = 100;
constexpr int kFilesPerDir = 100;
constexpr std::size_t kSmallBytes = 4096;
constexpr int kEmptyDirs = 100;
constexpr int kEmptyPerDir = 1000;
constexpr int kDepth = 1000;
constexpr int kShareDirs = 20;
constexpr int kShareFilesPerDir = 100;
constexpr std::size_t kLoopBlock = 128 * 1024;
constexpr double kFileAim = 1.1;
constexpr double kTreeAim = 1.2;
constexpr double kSyscallAim = 16;

std::size_t big_bytes() {
    const char *mb = std::getenv("KEST_COPY_BENCH_BIG_MB");
    const long v = mb ? std::strtol(mb, nullptr, 10) : 0;
    return (v > 0 ? static_cast<std::size_t>(v) : 1024) * kMiB;
}

// What a set of files takes on a volume: data blocks and inodes. A row
// that runs out of either stops on ENOSPC.
struct Need {
    std::size_t bytes = 0, inodes = 0;
    Need operator+(const Need &o) const { return {bytes + o.bytes, inodes + o.inodes}; }
};

// A folder or a small file takes at least a 4 KiB block.
constexpr std::size_t kBlock = 4096;

Need file_need(std::size_t bytes) { return {bytes, 1}; }
Need tree_need(int dirs, int perDir, std::size_t bytes) {
    const std::size_t files = static_cast<std::size_t>(dirs) * static_cast<std::size_t>(perDir);
    return {files * std::max(bytes, bytes ? kBlock : 0) + (static_cast<std::size_t>(dirs) + 1) * kBlock * 8,
            files + static_cast<std::size_t>(dirs) + 1};
}
Need deep_need() { return {static_cast<std::size_t>(kDepth) * 2 * kBlock, static_cast<std::size_t>(kDepth) * 2 + 1}; }
// Each file with a resource stream and a folder holding a thumbnail.
Need share_need() {
    const std::size_t files = static_cast<std::size_t>(kShareDirs) * kShareFilesPerDir;
    return {files * 4 * kBlock + kShareDirs * 2 * kBlock, files * 3 + kShareDirs * 2 + 1};
}

// The sources on the first ext4 volume, and the largest copy a row leaves
// there (or on the second) until it is removed again.
Need sources_need() {
    return file_need(kFileBytes) + file_need(big_bytes()) + tree_need(kDirs, kFilesPerDir, kSmallBytes) +
           tree_need(kEmptyDirs, kEmptyPerDir, 0) + deep_need() + share_need();
}
Need largest_copy() {
    const Need each[] = {file_need(kFileBytes), file_need(big_bytes()), tree_need(kDirs, kFilesPerDir, kSmallBytes),
                         tree_need(kEmptyDirs, kEmptyPerDir, 0), deep_need()};
    Need most;
    for (const Need &n : each) most = {std::max(most.bytes, n.bytes), std::max(most.inodes, n.inodes)};
    return most;
}

// An image mkfs.ext4 gives room for both: it makes one inode per 16 KiB
// of image; a quarter more of each, and 256 MiB for the journal and the
// reserved blocks.
std::size_t ext4_bytes(const Need &n) {
    constexpr std::size_t kBytesPerInode = 16384;
    return std::max(n.bytes, n.inodes * kBytesPerInode) / 4 * 5 + 256 * kMiB;
}

[[noreturn]] void fail(const std::string &what, const RunResult &r) {
    std::fprintf(stderr, "copy_bench: %s failed (exit %d, signal %d, value %d): %s\n", what.c_str(), r.exit_code,
                 r.signal, r.value, r.err.c_str());
    std::exit(1);
}

RunResult run(Sandbox &sb, const std::vector<std::string> &argv) {
    RunOptions o;
    o.timeout_seconds = 900;
    return sb.run(argv, o);
}

void must(Sandbox &sb, const std::vector<std::string> &argv) {
    const RunResult r = run(sb, argv);
    if (!r.exited || r.exit_code != 0) fail(argv[0] + " " + (argv.size() > 1 ? argv[1] : ""), r);
}

void sh(Sandbox &sb, const std::string &script) { must(sb, {"/bin/sh", "-c", script}); }

using kest::bench::median;
using kest::bench::paired_ratio;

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

// The plain way in the calling process: read and write of 128 KiB blocks.
int read_write_loop(const std::string &src, const std::string &dst) {
    const int in = ::open(src.c_str(), O_RDONLY | O_CLOEXEC);
    const int out = ::open(dst.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (in < 0 || out < 0) {
        std::fprintf(stderr, "open %s: %s\n", in < 0 ? src.c_str() : dst.c_str(), std::strerror(errno));
        return 1;
    }
    std::vector<char> buf(kLoopBlock);
    int rc = 0;
    for (ssize_t n; (n = ::read(in, buf.data(), buf.size())) != 0;) {
        if (n < 0 || ::write(out, buf.data(), static_cast<std::size_t>(n)) != n) {
            std::fprintf(stderr, "copy %s: %s\n", src.c_str(), std::strerror(errno));
            rc = 2;
            break;
        }
    }
    ::close(in);
    return ::close(out) == 0 ? rc : 3;
}

// A file of varied bytes, a user's.
void make_file(Sandbox &sb, const std::string &path, std::size_t bytes) {
    sh(sb, "head -c " + std::to_string(bytes) + " /dev/urandom > " + path + " && chown 1024:100 " + path);
}

bool put(const std::string &path, const std::string &bytes) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
    if (fd < 0) return false;
    const bool ok = (bytes.empty() || ::write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size())) &&
                    ::fchown(fd, 1024, 100) == 0;
    return ::close(fd) == 0 && ok;
}

// dirs folders of perDir files of `bytes` bytes each.
void make_tree(Sandbox &sb, const std::string &root, int dirs, int perDir, std::size_t bytes) {
    const RunResult r = sb.call([&] {
        std::string block(bytes, '\0');
        for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>('a' + i % 26);
        if (::mkdir(root.c_str(), 0755) != 0) return 1;
        for (int d = 0; d < dirs; ++d) {
            const std::string dir = root + "/d" + std::to_string(d);
            if (::mkdir(dir.c_str(), 0755) != 0 || ::chown(dir.c_str(), 1024, 100) != 0) return 2;
            for (int f = 0; f < perDir; ++f) {
                if (!block.empty()) block[0] = static_cast<char>(f);
                if (!put(dir + "/f" + std::to_string(f) + ".dat", block)) return 3;
            }
        }
        return 0;
    }, 900);
    if (!r.exited || r.value != 0) fail("making " + root, r);
}

// A chain of folders depth deep, a small file in each.
void make_deep(Sandbox &sb, const std::string &root) {
    const RunResult r = sb.call([&] {
        std::string dir = root;
        if (::mkdir(dir.c_str(), 0755) != 0) return 1;
        for (int d = 0; d < kDepth; ++d) {
            if (!put(dir + "/f", "deep")) return 2;
            dir += "/d";
            if (::mkdir(dir.c_str(), 0755) != 0) return 3;
        }
        return 0;
    }, 900);
    if (!r.exited || r.value != 0) fail("making " + root, r);
}

// A share whose every file has its metadata beside it: a resource stream
// and a folder of its own in its folder's "@eaDir" holding a thumbnail.
void make_share(Sandbox &sb, const std::string &root) {
    const RunResult r = sb.call([&] {
        const std::string block(kSmallBytes, 'm');
        if (::mkdir(root.c_str(), 0777) != 0) return 1;
        for (int d = 0; d < kShareDirs; ++d) {
            const std::string dir = root + "/d" + std::to_string(d);
            if (::mkdir(dir.c_str(), 0755) != 0 || ::mkdir((dir + "/@eaDir").c_str(), 0777) != 0) return 2;
            for (int f = 0; f < kShareFilesPerDir; ++f) {
                const std::string name = "f" + std::to_string(f) + ".dat";
                if (!put(dir + "/" + name, block) || !put(dir + "/@eaDir/" + name + "@KestResource", block) ||
                    ::mkdir((dir + "/@eaDir/" + name).c_str(), 0777) != 0 || !put(dir + "/@eaDir/" + name + "/thumb", block))
                    return 3;
            }
        }
        return 0;
    }, 900);
    if (!r.exited || r.value != 0) fail("making the share", r);
}

struct Row {
    std::vector<double> kest, cp, loop;
    bool failed = false;
};

void remove_copy(Sandbox &sb, const std::string &dst) { sh(sb, "rm -rf " + dst + " && sync"); }

// Alternating which side goes first, so neither always follows the
// freeing of the other's copy.
Row measure(Sandbox &sb, int rounds, const std::function<int()> &ours, const std::vector<std::string> &cp,
            const std::string &dst, const std::function<int()> &loop = {}) {
    Row row;
    auto ours_run = [&] {
        RunResult r;
        row.kest.push_back(seconds_of([&] { r = sb.call(ours, 900); }));
        if (!r.exited || r.value != 0) row.failed = true;
        remove_copy(sb, dst);
    };
    auto cp_run = [&] {
        row.cp.push_back(seconds_of([&] { must(sb, cp); }));
        remove_copy(sb, dst);
    };
    auto loop_run = [&] {
        if (!loop) return;
        RunResult r;
        row.loop.push_back(seconds_of([&] { r = sb.call(loop, 900); }));
        if (!r.exited || r.value != 0) fail("the read/write loop", r);
        remove_copy(sb, dst);
    };
    for (int round = 0; round < rounds; ++round) {
        if (round % 2 == 0) {
            cp_run();
            loop_run();
            ours_run();
        } else {
            ours_run();
            loop_run();
            cp_run();
        }
    }
    return row;
}

void report(const std::string &name, const Row &row, double aim) {
    if (row.failed) {
        std::printf("copy %s: KESTCopy FAILED; cp %.3f s\n", name.c_str(), median(row.cp));
        std::printf("%s\n", kest::bench::ratio_line("copy/" + name, 999, aim).c_str());
        std::fflush(stdout);
        return;
    }
    // The better baseline of each round.
    std::vector<double> best = row.cp;
    for (std::size_t i = 0; i < best.size() && i < row.loop.size(); ++i) best[i] = std::min(best[i], row.loop[i]);
    if (row.loop.empty())
        std::printf("copy %s: KESTCopy %.3f s, cp %.3f s (median of %zu)\n", name.c_str(), median(row.kest),
                    median(row.cp), row.kest.size());
    else
        std::printf("copy %s: KESTCopy %.3f s, cp %.3f s, read/write loop %.3f s (median of %zu)\n", name.c_str(),
                    median(row.kest), median(row.cp), median(row.loop), row.kest.size());
    std::printf("%s\n", kest::bench::ratio_line("copy/" + name, paired_ratio(row.kest, best), aim).c_str());
    std::fflush(stdout);
}

// The total of `strace -c`'s calls column.
long strace_total(const std::string &text) {
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        if (line.find("total") == std::string::npos) continue;
        std::istringstream f(line);
        std::vector<std::string> w;
        for (std::string x; f >> x;) w.push_back(x);
        // "100.00 secs usecs/call calls [errors] total"
        if (w.size() >= 5) return std::strtol(w[3].c_str(), nullptr, 10);
    }
    return -1;
}

// The tree copy once under `strace -c -f` (attached to a child that waits
// until it is traced): its system calls over the files it copied.
void syscalls_per_file(Sandbox &sb, const std::string &name, const std::string &src, const std::string &dst,
                       int files) {
    const RunResult r = sb.call([&] {
        int go[2];
        if (::pipe(go) != 0) return -1;
        const pid_t kid = ::fork();
        if (kid == 0) {
            char c;
            ::close(go[1]);
            if (::read(go[0], &c, 1) != 1) ::_exit(2);
            const KEST_COPY_OPTIONS o = options();
            ::_exit(KESTCopyFileCopyDirectory(src.c_str(), dst.c_str(), &o) == 0 ? 0 : 1);
        }
        ::close(go[0]);
        const std::string pid = std::to_string(kid);
        const char *argv[] = {"/usr/bin/strace", "-f", "-c", "-o", "/tmp/copy_bench.strace", "-p", pid.c_str(), nullptr};
        pid_t tracer;
        if (::posix_spawn(&tracer, argv[0], nullptr, nullptr, const_cast<char **>(argv), environ) != 0) return -2;
        // Bounded: strace attaches within moments or not at all.
        bool traced = false;
        for (int i = 0; i < 5000 && !traced; ++i) {
            std::ifstream status("/proc/" + pid + "/status");
            for (std::string line; std::getline(status, line);)
                if (line.rfind("TracerPid:", 0) == 0) traced = std::strtol(line.c_str() + 10, nullptr, 10) != 0;
            if (!traced) ::usleep(1000);
        }
        if (::write(go[1], "g", 1) != 1) return -3;
        int st = 0;
        if (::waitpid(kid, &st, 0) != kid || !WIFEXITED(st) || WEXITSTATUS(st) != 0) return -4;
        if (::waitpid(tracer, &st, 0) != tracer) return -5;
        if (!traced) return -6;
        std::ifstream out("/tmp/copy_bench.strace");
        std::stringstream text;
        text << out.rdbuf();
        const long total = strace_total(text.str());
        return total < 0 ? -7 : static_cast<int>(total);
    }, 900);
    remove_copy(sb, dst);
    if (!r.exited || r.value <= 0) {
        std::printf("copy %s: system calls not counted (%d)\n", name.c_str(), r.value);
        return;
    }
    const double per = static_cast<double>(r.value) / files;
    std::printf("copy %s: %d system calls for %d files of 4 KB, %.1f a file\n", name.c_str(), r.value, files, per);
    std::printf("%s\n",
                kest::bench::ratio_line("copy/" + name + "_syscalls_per_file_over_16", per / kSyscallAim, 1.0).c_str());
    std::fflush(stdout);
}

// The rows of one pair of volumes: sources on from, copies on to.
void rows(Sandbox &sb, const std::string &tag, const std::string &from, const std::string &to, bool big,
          bool deep_and_empty) {
    const std::string src = from + "/src";
    const auto file_row = [&](const std::string &name, const std::string &file, int rounds) {
        const std::string s = src + "/" + file, d = to + "/" + file;
        report(tag + "/" + name,
               measure(
                   sb, rounds,
                   [s, d] {
                       const KEST_COPY_OPTIONS o = options();
                       return KESTCopyFileCopy(s.c_str(), d.c_str(), &o) == 0 ? 0 : 1;
                   },
                   {"/bin/cp", "--reflink=never", "--preserve=mode,ownership,timestamps", s, d}, d,
                   [s, d] { return read_write_loop(s, d); }),
               kFileAim);
    };
    const auto tree_row = [&](const std::string &name, const std::string &dir, int rounds) {
        const std::string s = src + "/" + dir, d = to + "/" + dir;
        report(tag + "/" + name,
               measure(
                   sb, rounds,
                   [s, d] {
                       const KEST_COPY_OPTIONS o = options();
                       return KESTCopyFileCopyDirectory(s.c_str(), d.c_str(), &o) == 0 ? 0 : 1;
                   },
                   {"/bin/cp", "-a", s, d}, d),
               kTreeAim);
    };
    file_row("file_200MB", "f200.bin", kRounds);
    if (big) file_row("file_" + std::to_string(big_bytes() / kMiB) + "MB", "big.bin", kHeavyRounds);
    tree_row("tree_10000x4KB", "tree", kRounds);
    syscalls_per_file(sb, tag + "/tree_10000x4KB", src + "/tree", to + "/tree", kDirs * kFilesPerDir);
    if (deep_and_empty) {
        tree_row("empty_100000", "empty", kHeavyRounds);
        tree_row("deep_1000", "deep", kRounds);
    }
}

// The move takes its source away: it is laid again before each, untimed.
void move_row(Sandbox &sb, const std::string &tag, const std::string &from, const std::string &to) {
    const std::string share = from + "/src/share", moved = from + "/music", dst = to + "/music";
    Row row;
    auto ours_run = [&] {
        must(sb, {"/bin/cp", "-a", share, moved});
        RunResult r;
        row.kest.push_back(seconds_of([&] {
            r = sb.call(
                [moved, dst] { return KESTShareMove(moved.c_str(), dst.c_str(), KEST_SHARE_MOVE_ALL, nullptr) == 0 ? 0 : 1; },
                900);
        }));
        if (!r.exited || r.value != 0) row.failed = true;
        sh(sb, "rm -rf " + dst + " " + moved);
    };
    auto cp_run = [&] {
        row.cp.push_back(seconds_of([&] { must(sb, {"/bin/cp", "-a", share, dst}); }));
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
    if (row.failed) {
        std::printf("copy %s: KESTShareMove FAILED\n", (tag + "/share_move").c_str());
        return;
    }
    std::printf("copy %s/share_move_2000x4KB_companions: KESTShareMove %.3f s, cp -a %.3f s (median of %d)\n",
                tag.c_str(), median(row.kest), median(row.cp), kRounds);
    std::printf("%s\n",
                kest::bench::ratio_line("copy/" + tag + "/share_move_2000x4KB_companions",
                                        paired_ratio(row.kest, row.cp), std::nullopt)
                    .c_str());
    std::fflush(stdout);
}

void sources(Sandbox &sb, const std::string &volume, bool big, bool deep_and_empty, bool share) {
    const std::string src = volume + "/src";
    sh(sb, "mkdir -p " + src);
    make_file(sb, src + "/f200.bin", kFileBytes);
    if (big) make_file(sb, src + "/big.bin", big_bytes());
    make_tree(sb, src + "/tree", kDirs, kFilesPerDir, kSmallBytes);
    if (deep_and_empty) {
        make_tree(sb, src + "/empty", kEmptyDirs, kEmptyPerDir, 0);
        make_deep(sb, src + "/deep");
    }
    if (share) make_share(sb, src + "/share");
}

}  // namespace

int main() {
    const std::string why = Sandbox::unavailable_reason();
    if (!why.empty()) {
        std::printf("copy_bench: skipped, no sandbox: %s\n", why.c_str());
        return 0;
    }
    const std::size_t first = ext4_bytes(sources_need() + largest_copy() + share_need());
    const std::size_t second = ext4_bytes(largest_copy() + share_need());
    // The images live in the sandbox's own tmpfs, beside its root.
    kest::appliance::SandboxOptions room;
    room.room = std::max(room.room, first + second + (std::size_t{1} << 30));
    Sandbox sb(room);
    namespace sm = kest::testing::space_map;
    sb.write("/etc.defaults/kestinfo.conf", sm::kPorts);
    sb.write(sm::kPath, sm::file(sm::md_space("/dev/md2", "/volume1") + sm::md_space("/dev/md3", "/volume2") +
                                 sm::md_space("/dev/md4", "/volume3") + sm::md_space("/dev/md5", "/volume4")));
    sb.tmpfs("/volume1", kFileBytes + 256 * kMiB, "/dev/md2");
    sb.tmpfs("/volume2", kFileBytes + 256 * kMiB, "/dev/md3");
    // ext4 as the appliance formats its volumes: sources and the one-volume
    // copies on the first, the copies of the second pair on the other.
    sb.ext4("/dev/md4", first);
    sb.mount_image("/dev/md4", "/volume3");
    sb.ext4("/dev/md5", second);
    sb.mount_image("/dev/md5", "/volume4");
    sb.standin("/usr/kest/bin/kestacltool");
    sb.standin("/usr/kest/bin/kestindex");
    sources(sb, "/volume1", false, false, true);
    sources(sb, "/volume3", true, true, true);
    sh(sb, "mkdir -p /volume3/one");

    rows(sb, "tmpfs", "/volume1", "/volume2", false, false);
    move_row(sb, "tmpfs", "/volume1", "/volume2");
    rows(sb, "ext4_one_volume", "/volume3", "/volume3/one", true, true);
    rows(sb, "ext4_two_volumes", "/volume3", "/volume4", true, true);
    move_row(sb, "ext4_two_volumes", "/volume3", "/volume4");
    return 0;
}
