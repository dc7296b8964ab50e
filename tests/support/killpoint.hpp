// Kill a process before its k-th write point (a write to a regular file, a
// rename, an fsync or fdatasync) to prove that what it leaves is whole old
// or whole new, or settled by the next call.
//
// In a test binary linked with the kest_killpoint library, the function a
// sandbox call runs arms it first: kest_killpoint_arm(k). For a program run
// inside the sandbox, lay the library in (killpoint_install) and run the
// program with killpoint_env(k): it is preloaded, and only that process is
// armed, not the tools it starts. Buffered stdio is seen at its fsync and
// rename, not at each fwrite.
//
//   int points = kest::test::each_kill_point(
//       [&](int k) { reset_fixture(); return killed(sb().call([k] {
//                        kest_killpoint_arm(k); return operation(); })); },
//       [&](int k) { check_whole_old_or_new(k); });
//
// kest_killpoint_trace notes the same calls, and the names made and
// removed, for a test to read what a power cut would have lost
// (powercut.hpp rebuilds those states).
//
// A long sweep is split over parallel cases: derive its fixture from
// KillSharded, pass shard() first, and instantiate it with KEST_KILL_SHARDS.
//
// The same shim holds a process before a chosen call instead, for an exact
// interleaving of two processes: HeldChild runs work in a child held before
// the call, and the test does what it wants done meanwhile, then lets it go.
//
//   kest::test::HeldChild deletion({"flock_ex", "/var/run/kestlock/lock_smb", 2}, [] { return delete_docs(); });
//   ASSERT_TRUE(deletion.held());
//   rename_docs();
//   deletion.go();
//   EXPECT_EQ(deletion.wait(), 0);
#pragma once

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "testsupport.hpp"

extern "C" {
// Kill this process before its k-th write point from now; 0 disarms.
void kest_killpoint_arm(long k);
// Write points seen since the last arm.
long kest_killpoint_seen(void);
// Appends to the file at path a line for each write, rename, sync, name
// made or removed and program run of this process from now: "write <file>",
// "fsync <file or directory>", "syncfs <path>", "sync /", "rename <from>
// <to>", "exchange <a> <b>", "link <from> <to>", "mkdir <dir>", "create
// <file>" (an open that may make it), "unlink <name>" (rmdir too), "exec
// <argv...>". Paths as the calls name them, made absolute. null stops.
void kest_killpoint_trace(const char *path);
// While traced, fn runs before each traced call with its line (no newline):
// to look at what stands just before it. fn's own calls are neither traced
// nor write points. null stops.
void kest_killpoint_trace_hook(void (*fn)(const char *line));
// Hold this process before its k-th call of op from now: a write point's
// name ("write", "rename", "fsync"), "point" for any write point, or
// "flock_ex" / "flock_sh", of the file
// at path when it is not null (a rename by its target as given). It writes
// a byte to notify, then waits for a byte, or the end, on go.
void kest_killpoint_hold(const char *op, const char *path, long k, int notify, int go);
}

namespace kest::test {

// Where killpoint_install lays the library inside a sandbox's root.
inline constexpr const char *kKillpointLib = "/.kest-killpoint.so";

#ifdef KEST_KILLPOINT_SO
template <class Sandbox>
void killpoint_install(Sandbox &sb) {
    std::ifstream in(KEST_KILLPOINT_SO, std::ios::binary);
    std::string lib((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_FALSE(lib.empty()) << KEST_KILLPOINT_SO;
    sb.write(kKillpointLib, lib, 0755);
}
#endif

// Environment entries that preload the library into a program and arm it
// at k.
inline std::vector<std::string> killpoint_env(int k) {
    std::vector<std::string> env = kest::testing::preload_env(kKillpointLib);
    env.push_back("KEST_KILLPOINT=" + std::to_string(k));
    return env;
}

// Where a HeldChild stops: before its k-th call of op on path (any file
// when null).
struct HoldAt {
    const char *op;
    const char *path;
    long k;
};

// A forked child that runs work() and exits with its result (0..255),
// held before the call `at`.
class HeldChild {
public:
    HeldChild(HoldAt at, const std::function<int()> &work) {
        int notify[2], go[2];
        if (::pipe(notify) != 0) return;
        if (::pipe(go) != 0) {
            ::close(notify[0]);
            ::close(notify[1]);
            return;
        }
        pid_ = ::fork();
        if (pid_ == 0) {
            ::close(notify[0]);
            ::close(go[1]);
            kest_killpoint_hold(at.op, at.path, at.k, notify[1], go[0]);
            const int rc = work();
            ::_exit(rc & 0xff);
        }
        ::close(notify[1]);
        ::close(go[0]);
        notify_ = notify[0];
        go_ = go[1];
    }
    HeldChild(const HeldChild &) = delete;
    HeldChild &operator=(const HeldChild &) = delete;
    ~HeldChild() {
        if (pid_ > 0 && status_ < 0) {
            ::kill(pid_, SIGKILL);
            wait();
        }
        close_pipes();
    }

    // Waits until it is held (true) or has ended without reaching the call.
    bool held() {
        char c;
        ssize_t n;
        while ((n = ::read(notify_, &c, 1)) < 0 && errno == EINTR) {
        }
        return n == 1;
    }
    // A byte first: a child forked since holds this end too, so the close
    // alone would not reach it.
    void go() {
        if (go_ >= 0) {
            // A child that is gone already leaves the pipe without a reader:
            // that is no reason to die of SIGPIPE here.
            struct sigaction ignore {}, was {};
            ignore.sa_handler = SIG_IGN;
            ::sigaction(SIGPIPE, &ignore, &was);
            (void)!::write(go_, "g", 1);
            ::sigaction(SIGPIPE, &was, nullptr);
            ::close(go_);
        }
        go_ = -1;
    }
    // Killed where it is held.
    void kill() { ::kill(pid_, SIGKILL); }
    // Its exit code, or 128 + the signal that ended it; -1 when no child
    // was started.
    int wait() {
        if (pid_ <= 0) return -1;
        go();
        if (status_ >= 0) return status_;
        int st = 0;
        while (::waitpid(pid_, &st, 0) < 0 && errno == EINTR) {
        }
        status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
        close_pipes();
        return status_;
    }

private:
    void close_pipes() {
        if (notify_ >= 0) ::close(notify_);
        if (go_ >= 0) ::close(go_);
        notify_ = go_ = -1;
    }
    pid_t pid_ = -1;
    int notify_ = -1, go_ = -1;
    int status_ = -1;
};

// One of `count` parts of a sweep, each its own gtest case so that they run
// side by side: part `index` tries the points index+1, index+1+count, ...
struct KillShard {
    int index = 0;
    int count = 1;
};
// Its index: what ctest's entry names end with.
inline void PrintTo(const KillShard &s, std::ostream *os) { *os << s.index; }

// attempt(k) runs the work killed before its k-th write point and says
// whether it was killed; check(k) then looks at what the kill left. Ends at
// the shard's first attempt that completes, which is then an unkilled run.
// Returns the last point it killed (0 for none): the work has at least that
// many, and fewer than that plus shard.count.
template <class Attempt, class Check>
int each_kill_point(KillShard shard, Attempt attempt, Check check, int limit = 100000) {
    int last = 0;
    for (int k = shard.index + 1; k <= limit; k += shard.count) {
        if (!attempt(k)) return last;
        check(k);
        if (::testing::Test::HasFatalFailure()) return k;
        last = k;
    }
    ADD_FAILURE() << "still killed after " << limit << " write points";
    return last;
}

// The whole sweep in one case: returns the number of points killed.
template <class Attempt, class Check>
int each_kill_point(Attempt attempt, Check check, int limit = 100000) {
    return each_kill_point(KillShard{}, attempt, check, limit);
}

// A fixture whose sweeps are split, its tests written with TEST_P and
// instantiated with KEST_KILL_SHARDS(fixture, count): one case (and one
// ctest entry) per shard, named by its index.
class KillSharded : public ::testing::WithParamInterface<KillShard> {
protected:
    static KillShard shard() { return GetParam(); }
};

inline std::vector<KillShard> kill_shards(int count) {
    std::vector<KillShard> all;
    for (int i = 0; i < count; ++i) all.push_back({i, count});
    return all;
}

#define KEST_KILL_SHARDS(fixture, count)                                                  \
    INSTANTIATE_TEST_SUITE_P(Shard, fixture, ::testing::ValuesIn(::kest::test::kill_shards(count)), \
                             [](const auto &info) { return std::to_string(info.param.index); })

}  // namespace kest::test
