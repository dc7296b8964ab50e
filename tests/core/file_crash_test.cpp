// Rewrites under failure: killed writers, failing allocations, writes,
// renames, and the owner, group and mode that every rewrite must keep.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/fs.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "core_fixture.hpp"
#include "internal.h"
#include "kestcore.h"
#include "testsupport.hpp"
#include "killpoint.hpp"
#include "owners.hpp"

using kest::core::test::fail_allocations_after;
using kest::testing::read_file;
using kest::testing::TempDir;
using kest::testing::write_file;

namespace {

using kest::testing::HashOwner;

constexpr uid_t kOtherUid = 1234;
constexpr gid_t kOtherGid = 5678;

// The temporaries "<name>.XXXXXX" of a file in its directory.
std::set<std::string> temporaries(const std::string &path) {
    std::filesystem::path p(path);
    const std::string prefix = p.filename().string() + ".";
    std::set<std::string> found;
    for (auto &e : std::filesystem::directory_iterator(p.parent_path())) {
        std::string name = e.path().filename().string();
        if (name.size() == prefix.size() + 6 && name.compare(0, prefix.size(), prefix) == 0)
            found.insert(e.path().string());
    }
    return found;
}

// A rewriting operation. prepare() makes what it needs (hashes) before any
// allocation failure is injected and returns the call itself.
using Call = std::function<int(const char *)>;
struct Op {
    const char *name;
    std::function<Call()> prepare;
};

Call with_hashes(std::initializer_list<std::pair<const char *, const char *>> set,
                 std::initializer_list<std::pair<const char *, const char *>> other,
                 std::function<int(const char *, KLIB_SZ_HASH *, KLIB_SZ_HASH *)> f) {
    auto a = std::make_shared<HashOwner>(set);
    auto b = std::make_shared<HashOwner>(other);
    return [=](const char *file) { return f(file, a->h, b->h); };
}

// Every rewriting operation, each expected to succeed on kBefore.
const std::string kBefore = "# settings\n[s]\nk=v\nx=1\n[t]\ny=2\n";

std::vector<Op> rewriting_ops() {
    auto plain = [](Call c) { return [c] { return c; }; };
    return {
        {"SetKeyValue", plain([](const char *f) { return KLIBCFileSetKeyValue(f, "k", "new", nullptr); })},
        {"SetKeys", [] {
             return with_hashes({{"x", "9"}, {"n", "1"}}, {{"y", ""}},
                                [](const char *f, KLIB_SZ_HASH *s, KLIB_SZ_HASH *r) {
                                    return KLIBCFileSetKeys(f, s, r, nullptr);
                                });
         }},
        {"RemoveKey", plain([](const char *f) { return KLIBCFileRemoveKey(f, "x"); })},
        {"SetLine",
         plain([](const char *f) { return KLIBCFileSetLine(f, "k=", "k=line", KLIB_FILE_PREFIX); })},
        {"AddLine", plain([](const char *f) { return KLIBCFileAddLine(f, "x=1", "z=3", KLIB_FILE_AFTER); })},
        {"AddLine first", plain([](const char *f) { return KLIBCFileAddLine(f, nullptr, "#top", 0); })},
        {"SetSection", [] {
             return with_hashes({{"a", "1"}}, {}, [](const char *f, KLIB_SZ_HASH *h, KLIB_SZ_HASH *) {
                 return KLIBCFileSetSection(f, "s", "u", h, nullptr);
             });
         }},
        {"RemoveSection", plain([](const char *f) { return KLIBCFileRemoveSection(f, "t"); })},
        {"SetSectionValue", plain([](const char *f) {
             return KLIBCFileSetSectionValue(f, "s", "k", "w", "%s=%s\n") == 0 ? 1 : -1;
         })},
    };
}

// Kills and reaps a child left running when an assertion ends the test.
struct ChildGuard {
    pid_t pid = -1;
    ~ChildGuard() {
        if (pid > 0) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
    }
};

class FileCrash : public kest::core::test::CoreTest {
protected:
    TempDir dir_;
    std::string path_ = dir_ / "kestinfo.conf";
};

TEST_F(FileCrash, OwnerGroupAndModeSurvive) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to give the file another owner";
    std::vector<Op> ops = rewriting_ops();
    // In-place writers keep them trivially; check that they do not lose them.
    ops.push_back({"AddLine append", [] {
                       return Call(
                           [](const char *f) { return KLIBCFileAddLine(f, nullptr, "e=1", KLIB_FILE_AFTER); });
                   }});
    ops.push_back({"AddSection", [] {
                       return with_hashes({{"a", "1"}}, {}, [](const char *f, KLIB_SZ_HASH *h, KLIB_SZ_HASH *) {
                           return KLIBCFileAddSection(f, "new", h, nullptr);
                       });
                   }});
    for (mode_t mode : {mode_t{0640}, mode_t{0604}, mode_t{02640}}) {
        for (const Op &op : ops) {
            SCOPED_TRACE(::testing::Message() << op.name << " mode " << std::oct << mode);
            write_file(path_, kBefore);
            ASSERT_EQ(::chown(path_.c_str(), kOtherUid, kOtherGid), 0);
            ASSERT_EQ(::chmod(path_.c_str(), mode), 0);
            struct stat before;
            ASSERT_EQ(::stat(path_.c_str(), &before), 0);
            EXPECT_GT(op.prepare()(path_.c_str()), 0);
            EXPECT_NE(read_file(path_), kBefore);
            struct stat after;
            ASSERT_EQ(::stat(path_.c_str(), &after), 0);
            EXPECT_EQ(after.st_uid, kOtherUid);
            EXPECT_EQ(after.st_gid, kOtherGid);
            EXPECT_EQ(after.st_mode & 07777, mode);
            EXPECT_TRUE(temporaries(path_).empty());
        }
    }
}

TEST_F(FileCrash, FailedAllocationLeavesFileUntouched) {
    // Lines longer than any buffer on the stack, so that the line steps
    // allocate too while the temporary exists.
    const std::string before =
        kBefore + "long=" + std::string(3000, 'l') + "\n" + "#" + std::string(700, 'c') + "\n";
    for (const Op &op : rewriting_ops()) {
        SCOPED_TRACE(op.name);
        int failures = 0;
        for (long n = 0;; ++n) {
            ASSERT_LT(n, 500) << "never succeeded";
            write_file(path_, before);
            KLIBCErrorSet(0);
            Call call = op.prepare();
            fail_allocations_after(n);
            int rc = call(path_.c_str());
            fail_allocations_after(-1);
            EXPECT_TRUE(temporaries(path_).empty()) << "after " << n << " allocations";
            if (rc > 0) break;
            ++failures;
            EXPECT_EQ(rc, -1);
            EXPECT_EQ(KLIBCErrorGet(), KLIB_ERR_OUT_OF_MEMORY) << "after " << n << " allocations";
            EXPECT_EQ(read_file(path_), before) << "after " << n << " allocations";
        }
        EXPECT_GT(failures, 0);
    }
}

TEST_F(FileCrash, FailedRenameLeavesFileUntouched) {
    write_file(path_, kBefore);
    int fd = ::open(path_.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    int attr = 0;
    if (::ioctl(fd, FS_IOC_GETFLAGS, &attr) != 0) {
        ::close(fd);
        GTEST_SKIP() << "no file attributes here";
    }
    int immutable = attr | FS_IMMUTABLE_FL;
    if (::ioctl(fd, FS_IOC_SETFLAGS, &immutable) != 0) {
        ::close(fd);
        GTEST_SKIP() << "cannot make a file immutable here";
    }
    for (const Op &op : rewriting_ops()) {
        SCOPED_TRACE(op.name);
        KLIBCErrorSet(0);
        EXPECT_EQ(op.prepare()(path_.c_str()), -1);
        if (std::strcmp(op.name, "SetSectionValue") != 0) {
            EXPECT_EQ(KLIBCErrorGet(), KLIB_ERR_RENAME_FAILED);
        }
        EXPECT_EQ(read_file(path_), kBefore);
        EXPECT_TRUE(temporaries(path_).empty());
    }
    ::ioctl(fd, FS_IOC_SETFLAGS, &attr);
    ::close(fd);
}

TEST_F(FileCrash, FailedWriteLeavesFileUntouched) {
    // A file-size limit below the file makes the temporary's writes fail.
    const std::string before = "pad=" + std::string(20000, 'p') + "\n" + kBefore;
    write_file(path_, before);
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        ::signal(SIGXFSZ, SIG_IGN);
        struct rlimit lim = {4096, 4096};
        if (::setrlimit(RLIMIT_FSIZE, &lim) != 0) ::_exit(100);
        int bad = 0;
        for (const Op &op : rewriting_ops()) {
            ++bad;
            if (op.prepare()(path_.c_str()) != -1) ::_exit(bad);
            if (KLIBCErrorGet() != KLIB_ERR_WRITE_FAILED && std::strcmp(op.name, "SetSectionValue") != 0)
                ::_exit(50 + bad);
            if (read_file(path_) != before || !temporaries(path_).empty()) ::_exit(80 + bad);
        }
        ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "1..49: an operation succeeded, 50..79: wrong code, "
                                         "80..: file changed or temporary left (op index = rest)";
}

TEST_F(FileCrash, MissingDirectoryLeavesNothing) {
    std::string path = dir_ / "gone/kestinfo.conf";
    HashOwner set{{"k", "v"}};
    EXPECT_EQ(KLIBCFileSetKeys(path.c_str(), set.h, nullptr, nullptr), -1);
    EXPECT_EQ(KLIBCErrorGet(), KLIB_ERR_OPEN_FAILED);
    EXPECT_TRUE(std::filesystem::is_empty(dir_.path()));
}

// The rounds of the killed writers split over cases run side by side.
class FileCrashShards : public FileCrash, public kest::test::KillSharded {};

// A writer killed at random moments leaves the old or the new file, and at
// most its own temporary, which the next writer does not trip over.
TEST_P(FileCrashShards, KilledWriterNeverTearsTheFile) {
    // This shard's part of 300 rounds, of which at least 200 must be run.
    const int count = shard().count;
    const int most = 300 / count, least = (200 + count - 1) / count;
    std::string lines;
    for (int i = 0; i < 200; ++i)
        lines += "key_" + std::to_string(i) + "=\"value " + std::to_string(i) + "\"\n";
    const std::string valueA(8000, 'a'), valueB(8000, 'b');
    const std::string contentA = lines + "k=\"" + valueA + "\"\n" + lines;
    const std::string contentB = lines + "k=\"" + valueB + "\"\n" + lines;
    write_file(path_, contentA);
    const bool root = ::geteuid() == 0;
    if (root) {
        ASSERT_EQ(::chown(path_.c_str(), kOtherUid, kOtherGid), 0);
        ASSERT_EQ(::chmod(path_.c_str(), 0640), 0);
    }

    // A writer is a forked child, slow on its first rewrite: time one to
    // decide how long to let each run. Forking dominates each round (tens of
    // ms on a virtual machine), hence the deadline beside the rounds.
    auto rewrite = [&](unsigned i) {
        return KLIBCFileSetKeyValue(path_.c_str(), "k", (i % 2 ? valueA : valueB).c_str(),
                                    KLIB_FILE_FMT_QUOTED) == 1;
    };
    std::chrono::microseconds childRewrite{};
    {
        int p[2];
        ASSERT_EQ(::pipe(p), 0);
        ChildGuard child;
        child.pid = ::fork();
        ASSERT_GE(child.pid, 0);
        if (child.pid == 0) {
            bool ok = ::write(p[1], "r", 1) == 1 && rewrite(1) && ::write(p[1], "d", 1) == 1;
            ::_exit(ok ? 0 : 1);
        }
        char c;
        ASSERT_EQ(::read(p[0], &c, 1), 1);
        auto t0 = std::chrono::steady_clock::now();
        ASSERT_EQ(::read(p[0], &c, 1), 1);
        childRewrite = std::chrono::duration_cast<std::chrono::microseconds>(
            std::chrono::steady_clock::now() - t0);
        ::close(p[0]);
        ::close(p[1]);
    }
    // Only a first guess: a loaded machine makes one rewrite many times
    // slower than the one timed. Each round's own count of finished
    // rewrites widens or narrows it, so the kills keep landing around
    // the first one or two whatever the load does meanwhile.
    auto window = childRewrite * 5 / 4 + std::chrono::microseconds(200);
    const auto narrowest = window / 4, widest = window * 64;
    // The file is read back without allocating: a parent whose heap grows
    // forks ever more slowly.
    std::vector<char> now(contentA.size() + 2);

    std::mt19937 rng(12345 + static_cast<unsigned>(shard().index));
    std::set<std::string> known;
    int seenA = 0, seenB = 0, killedMidRewrite = 0, rounds = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(75);
    for (; rounds < most && std::chrono::steady_clock::now() < deadline; ++rounds) {
        int ready[2];
        ASSERT_EQ(::pipe(ready), 0);
        ChildGuard child;
        pid_t pid = child.pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            ::close(ready[0]);
            if (::write(ready[1], "r", 1) != 1) ::_exit(2);
            for (unsigned i = rounds;; ++i)
                if (!rewrite(i) || ::write(ready[1], "d", 1) != 1) ::_exit(3);
        }
        ::close(ready[1]);
        char c;
        ASSERT_EQ(::read(ready[0], &c, 1), 1);
        std::this_thread::sleep_for(std::chrono::microseconds(rng() % window.count()));
        ASSERT_EQ(::kill(pid, SIGKILL), 0);
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        child.pid = -1;
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "the writer failed on its own";
        // The writer is gone: its end is closed, the read ends.
        int finished = 0;
        for (;;) {
            char d[16];
            const ssize_t n = ::read(ready[0], d, sizeof d);
            if (n > 0)
                finished += static_cast<int>(n);
            else if (n == 0 || errno != EINTR)
                break;
        }
        ::close(ready[0]);
        if (finished == 0) window = std::min(window * 2, widest);
        if (finished > 2) window = std::max(window / 2, narrowest);

        std::size_t size = 0;
        {
            int fd = ::open(path_.c_str(), O_RDONLY);
            ASSERT_GE(fd, 0);
            for (ssize_t n; (n = ::read(fd, now.data() + size, now.size() - size)) > 0;)
                size += static_cast<std::size_t>(n);
            ::close(fd);
        }
        const std::string_view got(now.data(), size);
        ASSERT_TRUE(got == contentA || got == contentB) << "torn file after round " << rounds << ", " << size
                                                        << " bytes";
        (got == contentA ? seenA : seenB)++;
        if (root) {
            struct stat st;
            ASSERT_EQ(::stat(path_.c_str(), &st), 0);
            ASSERT_EQ(st.st_uid, kOtherUid);
            ASSERT_EQ(st.st_gid, kOtherGid);
            ASSERT_EQ(st.st_mode & 07777, 0640u);
        }
        std::set<std::string> left = temporaries(path_);
        std::set<std::string> fresh;
        for (const std::string &t : left)
            if (!known.count(t)) fresh.insert(t);
        ASSERT_LE(fresh.size(), 1u) << "round " << rounds;
        killedMidRewrite += static_cast<int>(fresh.size());
        // The last leftover stays while the next writer runs beside it.
        for (const std::string &t : known) std::filesystem::remove(t);
        known = fresh;
    }
    EXPECT_GE(rounds, least) << "too slow a machine for enough kills (" << childRewrite.count()
                           << " us per rewrite)";
    EXPECT_GT(seenA, 0);
    EXPECT_GT(seenB, 0);
    EXPECT_GT(killedMidRewrite, 0) << "no kill landed inside a rewrite: the test proved nothing";
}

KEST_KILL_SHARDS(FileCrashShards, 3);

}  // namespace
