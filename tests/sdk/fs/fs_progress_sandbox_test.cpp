// The progress files that resize2fs and mkfs leave under /tmp while they
// work on a device.
#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <set>
#include <string>

#include "fs/fs_internal.h"
#include "kestcore.h"
#include "kestfs.h"
#include "kestsleep.hpp"
#include "named_process.hpp"
#include "sandbox_fixture.hpp"

using kest::appliance::RunResult;
using kest::appliance::SandboxTest;

class FsProgressSandbox : public SandboxTest {};

namespace {

using kest::test::NamedProcess;
using kest::test::Posing;

// Root's resize2fs (a process the kernel names so) runs on the checks
// whose numbers (1-based) are in `listed`; the sleeps between checks start
// and stop it, and count themselves. before(check), when given, runs
// before each check from the second on.
struct Plan {
    std::set<int> listed;
    std::function<void(int)> before;
};
Plan g_plan;
int g_sleeps = 0;
std::unique_ptr<NamedProcess> g_resize2fs;

void arrange(int check) {
    const bool on = g_plan.listed.count(check) != 0;
    if (on && !g_resize2fs) {
        g_resize2fs = std::make_unique<NamedProcess>("resize2fs", Posing::kLink, false);
        // Not started: no check sees it, and the counts tell.
        if (!g_resize2fs->running()) g_resize2fs.reset();
    } else if (!on) {
        g_resize2fs.reset();
    }
}

void plan_sleep(unsigned ms) {
    if (ms != 1000) return;
    ++g_sleeps;
    if (g_plan.before) g_plan.before(g_sleeps + 1);
    arrange(g_sleeps + 1);
}

struct Outcome {
    int rc;
    float percent;
    int sleeps;
    unsigned code;
};

RunResult expand_progress(kest::appliance::Sandbox &sb, const Plan &plan, Outcome *out) {
    RunResult r = sb.call([&] {
        g_plan = plan;
        kest::test::set_sleeper(plan_sleep);
        arrange(1);
        Outcome o{};
        o.percent = -99;
        KLIBCErrorSet(0);
        o.rc = KESTFSExpandProgressGet("/dev/vg1/volume_1", &o.percent);
        o.sleeps = g_sleeps;
        o.code = static_cast<unsigned>(KLIBCErrorGet());
        g_resize2fs.reset();
        std::printf("%d %.6f %d %u", o.rc, static_cast<double>(o.percent), o.sleeps, o.code);
        return 0;
    });
    if (out) std::sscanf(r.out.c_str(), "%d %f %d %u", &out->rc, &out->percent, &out->sleeps, &out->code);
    return r;
}

TEST_F(FsProgressSandbox, ExpandProgressReadsThePercentWhileResize2fsRuns) {
    sb().write("/tmp/resize2fs.progress.vg1.volume_1", "42.5\n");
    Outcome o{};
    RunResult r = expand_progress(sb(), {{1, 2, 3}, {}}, &o);
    ASSERT_TRUE(r.exited) << r.err;
    EXPECT_EQ(o.rc, 0);
    EXPECT_FLOAT_EQ(o.percent, 42.5f);
    EXPECT_EQ(o.sleeps, 0);
}

TEST_F(FsProgressSandbox, ExpandProgressOnlyTheFirstSevenCharactersCount) {
    sb().write("/tmp/resize2fs.progress.vg1.volume_1", "12.3456789\n");
    Outcome o{};
    ASSERT_TRUE(expand_progress(sb(), {{1}, {}}, &o).exited);
    EXPECT_EQ(o.rc, 0);
    EXPECT_FLOAT_EQ(o.percent, 12.3456f);
}

TEST_F(FsProgressSandbox, ExpandProgressGivesUpFiveChecksAfterTheLastResize2fs) {
    // Running on checks 1, 2 and 5 with a negative percent: checks 3 and 4
    // miss, 5 starts the count again, 6 to 10 miss.
    sb().write("/tmp/resize2fs.progress.vg1.volume_1", "-3\n");
    Outcome o{};
    RunResult r = expand_progress(sb(), {{1, 2, 5}, {}}, &o);
    ASSERT_TRUE(r.exited) << r.err;
    EXPECT_EQ(o.rc, -1);
    EXPECT_FLOAT_EQ(o.percent, 0.0f);
    EXPECT_EQ(o.sleeps, 9);  // between checks, none after the last
    EXPECT_EQ(o.code, 0x0600u);
    EXPECT_EQ(kest::appliance::log_matching(sb(), "percent is illegal after fget and atof").size(), 3u);
}

TEST_F(FsProgressSandbox, ExpandProgressKeepsPollingAnUnreadableFile) {
    // No progress file yet on checks 1 and 2; resize2fs writes it before 3.
    Plan plan{{1, 2, 3}, [](int check) {
                  if (check != 3) return;
                  if (FILE *f = std::fopen("/tmp/resize2fs.progress.vg1.volume_1", "we")) {
                      std::fputs("7\n", f);
                      std::fclose(f);
                  }
              }};
    Outcome o{};
    RunResult r = expand_progress(sb(), plan, &o);
    ASSERT_TRUE(r.exited) << r.err;
    EXPECT_EQ(o.rc, 0);
    EXPECT_FLOAT_EQ(o.percent, 7.0f);
    EXPECT_EQ(o.sleeps, 2);
}

// Only root's process of that name is resize2fs: another user's process
// named so, or holding the word in its arguments, keeps nobody polling; and
// root's own that never reports ends the poll after ten checks in all.
TEST_F(FsProgressSandbox, ExpandProgressPollsOnlyRootsResize2fsAndNotForever) {
    sb().write("/tmp/resize2fs.progress.vg1.volume_1", "-3\n");
    const struct {
        const char *what;
        const char *name;
        Posing how;
        bool root;
        int sleeps;
    } cases[] = {
        {"the user's process named resize2fs", "resize2fs", Posing::kLink, false, 4},
        {"the user's process called resize2fs in its arguments", "/sbin/resize2fs", Posing::kArgv0, false, 4},
        {"root's resize2fs that never reports", "resize2fs", Posing::kLink, true, 9},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        RunResult r = sb().call(
            [&] {
                NamedProcess poser(c.name, c.how, !c.root);
                REQUIRE(poser.running());
                kest::test::set_sleeper(plan_sleep);
                g_sleeps = 0;
                g_plan = {};
                float percent = -99;
                KLIBCErrorSet(0);
                const auto began = std::chrono::steady_clock::now();
                const int rc = KESTFSExpandProgressGet("/dev/vg1/volume_1", &percent);
                REQUIRE(std::chrono::steady_clock::now() - began < std::chrono::seconds(5));
                std::printf("%d %.1f %d 0x%04X", rc, static_cast<double>(percent), g_sleeps,
                            static_cast<unsigned>(KLIBCErrorGet()));
                return 0;
            },
            20);
        ASSERT_TRUE(r.exited) << "still polling";
        EXPECT_EQ(r.value, 0) << r.err;
        EXPECT_EQ(r.out, "-1 0.0 " + std::to_string(c.sleeps) + " 0x0600");
    }
}

TEST_F(FsProgressSandbox, ExpandProgressFailsAtOnceWithoutAProcessListing) {
    // No process can be listed: no count of checks without resize2fs can
    // start.
    RunResult r = sb().call([] {
        REQUIRE(kest::test::lose_process_listing());
        kest::test::set_sleeper(plan_sleep);
        float percent = -99;
        KLIBCErrorSet(0);
        const int rc = KESTFSExpandProgressGet("/dev/vg1/volume_1", &percent);
        std::printf("%d %.1f 0x%04X %d", rc, static_cast<double>(percent), static_cast<unsigned>(KLIBCErrorGet()),
                    g_sleeps);
        return 0;
    });
    ASSERT_TRUE(r.exited) << r.err;
    EXPECT_EQ(r.out, "-1 0.0 0x0A00 0");
}

TEST_F(FsProgressSandbox, MkfsStatusReadsDoneAndTotal) {
    sb().write("/tmp/mkfs.progress.vg1.volume_1", "1234/987654321012\n");
    sb().write("/tmp/mkfs.progress.sdb5", "halfway\n");
    sb().write("/tmp/mkfs.progress.sdb6", "");
    RunResult r = sb().call([] {
        uint64_t done = 1, total = 1;
        if (KESTFSMkfsStatusGet("/dev/vg1/volume_1", &done, &total) != 0) return 1;
        std::printf("%llu/%llu\n", static_cast<unsigned long long>(done), static_cast<unsigned long long>(total));
        struct Case {
            const char *dev;
            int code;
        };
        const Case failures[] = {{"/dev/sdb5", KLIB_ERR_SYSCALL},
                                 {"/dev/sdb6", KLIB_ERR_SYSCALL},
                                 {"/dev/sdb7", KLIB_ERR_NO_SUCH_FILE},
                                 {nullptr, KLIB_ERR_INVALID_ARG}};
        for (const auto &c : failures) {
            done = total = 5;
            KLIBCErrorSet(0);
            if (KESTFSMkfsStatusGet(c.dev, &done, &total) != -1 || KLIBCErrorGet() != c.code) return 2;
            if (done != 5 || total != 5) return 3;
        }
        return 0;
    });
    ASSERT_TRUE(r.exited) << r.err;
    EXPECT_EQ(r.value, 0);
    EXPECT_EQ(r.out, "1234/987654321012\n");
    EXPECT_EQ(kest::appliance::log_matching(sb(), "Failed to sscanf 'halfway' from file: /tmp/mkfs.progress.sdb5").size(),
              1u);
}

}  // namespace
