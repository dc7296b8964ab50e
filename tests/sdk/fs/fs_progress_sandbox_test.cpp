// The progress files that resize2fs and mkfs leave under /tmp while they
// work on a device.
#include <cstdio>
#include <string>

#include "fs/fs_internal.h"
#include "kestcore.h"
#include "kestfs.h"
#include "sandbox_fixture.hpp"

using kest::appliance::RunResult;
using kest::appliance::SandboxTest;
using kest::appliance::StandIn;

class FsProgressSandbox : public SandboxTest {};

namespace {

int g_sleeps = 0;
void count_sleep(unsigned ms) {
    if (ms == 1000) ++g_sleeps;
}

// /bin/ps lists a resize2fs on the calls whose numbers (1-based) are in
// `listed`, e.g. "1 2 5".
StandIn ps_listing_resize2fs_on(const std::string &listed) {
    StandIn ps;
    ps.script = "n=$(cat /tmp/ps.count 2>/dev/null || echo 0); n=$((n+1)); echo $n > /tmp/ps.count; "
                "echo '  PID TTY STAT TIME COMMAND'; "
                "for k in " + listed + "; do [ $n -eq $k ] && "
                "echo ' 4711 ?  D  0:03 /sbin/resize2fs -p /dev/vg1/volume_1'; done; exit 0";
    return ps;
}

struct Outcome {
    int rc;
    float percent;
    int sleeps;
};

RunResult expand_progress(kest::appliance::Sandbox &sb, Outcome *out) {
    RunResult r = sb.call([] {
        kest::test::set_sleeper(count_sleep);
        Outcome o{};
        o.percent = -99;
        o.rc = KESTFSExpandProgressGet("/dev/vg1/volume_1", &o.percent);
        o.sleeps = g_sleeps;
        std::printf("%d %.6f %d", o.rc, static_cast<double>(o.percent), o.sleeps);
        return 0;
    });
    if (out) std::sscanf(r.out.c_str(), "%d %f %d", &out->rc, &out->percent, &out->sleeps);
    return r;
}

TEST_F(FsProgressSandbox, ExpandProgressReadsThePercentWhileResize2fsRuns) {
    sb().standin("/bin/ps", ps_listing_resize2fs_on("1 2 3"));
    sb().write("/tmp/resize2fs.progress.vg1.volume_1", "42.5\n");
    Outcome o{};
    RunResult r = expand_progress(sb(), &o);
    ASSERT_TRUE(r.exited) << r.err;
    EXPECT_EQ(o.rc, 0);
    EXPECT_FLOAT_EQ(o.percent, 42.5f);
    EXPECT_EQ(o.sleeps, 0);
    EXPECT_EQ(sb().calls("/bin/ps").size(), 1u);
}

TEST_F(FsProgressSandbox, ExpandProgressOnlyTheFirstSevenCharactersCount) {
    sb().standin("/bin/ps", ps_listing_resize2fs_on("1"));
    sb().write("/tmp/resize2fs.progress.vg1.volume_1", "12.3456789\n");
    Outcome o{};
    ASSERT_TRUE(expand_progress(sb(), &o).exited);
    EXPECT_EQ(o.rc, 0);
    EXPECT_FLOAT_EQ(o.percent, 12.3456f);
}

TEST_F(FsProgressSandbox, ExpandProgressGivesUpFiveChecksAfterTheLastResize2fs) {
    // Listed on checks 1, 2 and 5 with a negative percent: checks 3 and 4
    // miss, 5 starts the count again, 6 to 10 miss.
    sb().standin("/bin/ps", ps_listing_resize2fs_on("1 2 5"));
    sb().write("/tmp/resize2fs.progress.vg1.volume_1", "-3\n");
    Outcome o{};
    RunResult r = expand_progress(sb(), &o);
    ASSERT_TRUE(r.exited) << r.err;
    EXPECT_EQ(o.rc, -1);
    EXPECT_FLOAT_EQ(o.percent, 0.0f);
    EXPECT_EQ(sb().calls("/bin/ps").size(), 10u);
    EXPECT_EQ(o.sleeps, 9);  // between checks, none after the last
    EXPECT_EQ(kest::appliance::log_matching(sb(), "percent is illegal after fget and atof").size(), 3u);
}

TEST_F(FsProgressSandbox, ExpandProgressKeepsPollingAnUnreadableFile) {
    // No progress file yet on checks 1 and 2; resize2fs writes it before 3.
    StandIn ps = ps_listing_resize2fs_on("1 2 3");
    ps.script = "[ \"$(cat /tmp/ps.count 2>/dev/null)\" = 2 ] && echo 7 > /tmp/resize2fs.progress.vg1.volume_1; " +
                ps.script;
    sb().standin("/bin/ps", ps);
    Outcome o{};
    RunResult r = expand_progress(sb(), &o);
    ASSERT_TRUE(r.exited) << r.err;
    EXPECT_EQ(o.rc, 0);
    EXPECT_FLOAT_EQ(o.percent, 7.0f);
    EXPECT_EQ(o.sleeps, 2);
}

TEST_F(FsProgressSandbox, ExpandProgressFailsAtOnceWithoutAProcessListing) {
    // A ps that refuses its option, as Debian's refuses -I: no count of
    // checks without resize2fs can start.
    sb().standin("/bin/ps", StandIn{1, "", "error: unsupported SysV option\n", false, ""});
    RunResult r = sb().call([] {
        kest::test::set_sleeper(count_sleep);
        float percent = -99;
        KLIBCErrorSet(0);
        const int rc = KESTFSExpandProgressGet("/dev/vg1/volume_1", &percent);
        std::printf("%d %.1f 0x%04X %d", rc, static_cast<double>(percent), static_cast<unsigned>(KLIBCErrorGet()),
                    g_sleeps);
        return 0;
    });
    ASSERT_TRUE(r.exited) << r.err;
    EXPECT_EQ(r.out, "-1 0.0 0x0A00 0");
    EXPECT_EQ(sb().calls("/bin/ps").size(), 1u);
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
