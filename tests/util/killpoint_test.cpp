// The kill-at-every-write shim that the crash tests stand on: it must kill
// exactly before the k-th write point and count only write points.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include <gtest/gtest.h>

#include "killpoint.hpp"
#include "testsupport.hpp"

namespace {

using kest::testing::file_exists;
using kest::testing::read_file;
using kest::testing::TempDir;

// A pipe write (not a point), then a write, an fsync and a rename.
void work(const std::string &dir) {
    int p[2];
    if (pipe(p) != 0 || ::write(p[1], "p", 1) != 1) _exit(2);
    int fd = open((dir + "/f").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd < 0 || ::write(fd, "a", 1) != 1 || fsync(fd) != 0) _exit(3);
    close(fd);
    if (rename((dir + "/f").c_str(), (dir + "/g").c_str()) != 0) _exit(4);
}

struct InProcessCase {
    long k;
    bool killed;
    const char *f;  // content of f, or null when it is gone
    bool renamed;
};

TEST(Killpoint, KillsBeforeTheKthWritePointOfAnArmedProcess) {
    const InProcessCase cases[] = {
        {1, true, "", false}, {2, true, "a", false}, {3, true, "a", false}, {4, false, nullptr, true}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.k);
        TempDir dir;
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            kest_killpoint_arm(c.k);
            work(dir.path());
            _exit(kest_killpoint_seen() == 3 ? 0 : 5);
        }
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        if (c.killed) {
            ASSERT_TRUE(WIFSIGNALED(status));
            EXPECT_EQ(WTERMSIG(status), SIGKILL);
        } else {
            ASSERT_TRUE(WIFEXITED(status));
            EXPECT_EQ(WEXITSTATUS(status), 0);
        }
        if (c.f)
            EXPECT_EQ(read_file(dir / "f"), c.f);
        else
            EXPECT_FALSE(file_exists(dir / "f"));
        EXPECT_EQ(file_exists(dir / "g"), c.renamed);
    }
}

TEST(Killpoint, PreloadedItArmsTheProgramAndNotTheToolsItRuns) {
    TempDir dir;
    // The shell's writes are points; cp's are not, since cp is not armed.
    std::string script = "cd " + dir.path() + " && echo x > f && /bin/cp f g && echo y > h";
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        std::string preload = std::string("LD_PRELOAD=") + KEST_KILLPOINT_SO;
        char *env[] = {preload.data(), const_cast<char *>("KEST_KILLPOINT=2"), nullptr};
        execle("/bin/sh", "sh", "-c", script.c_str(), nullptr, env);
        _exit(127);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFSIGNALED(status)) << status;
    EXPECT_EQ(read_file(dir / "g"), "x\n");
    EXPECT_EQ(read_file(dir / "h"), "");
}

TEST(Killpoint, EachKillPointStopsAtTheFirstCompletedAttempt) {
    std::vector<int> checked;
    int points = kest::test::each_kill_point([](int k) { return k <= 3; }, [&](int k) { checked.push_back(k); });
    EXPECT_EQ(points, 3);
    EXPECT_EQ(checked, (std::vector<int>{1, 2, 3}));
}

// Work of 7 points split n ways: every point is killed and checked by
// exactly one shard, and each shard ends at its own first completed try.
TEST(Killpoint, ShardsKillEveryPointOnceAndEachEndsAtItsFirstCompletion) {
    constexpr int kPoints = 7;
    for (int n : {1, 2, 3, 7, 9}) {
        SCOPED_TRACE(n);
        std::vector<int> killed(kPoints + 1, 0);
        for (const kest::test::KillShard &shard : kest::test::kill_shards(n)) {
            std::vector<int> tried;
            const int last = kest::test::each_kill_point(
                shard,
                [&](int k) {
                    tried.push_back(k);
                    return k <= kPoints;
                },
                [&](int k) { ++killed.at(k); });
            // The completed try lies past the work, at most a stride past it.
            ASSERT_FALSE(tried.empty());
            EXPECT_GT(tried.back(), kPoints);
            EXPECT_LE(tried.back(), kPoints + n);
            EXPECT_EQ(last, tried.size() > 1 ? tried[tried.size() - 2] : 0);
            EXPECT_EQ(tried.front(), shard.index + 1);
        }
        std::vector<int> once(kPoints + 1, 1);
        once[0] = 0;
        EXPECT_EQ(killed, once);
    }
}

}  // namespace
