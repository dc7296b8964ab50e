// Capability flags and settings of /etc.defaults and /etc kestinfo.conf, and
// the power controller's serial line.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <termios.h>

#include <chrono>
#include <cstdlib>
#include <sys/wait.h>

#include "kestcore.h"
#include "sandbox_fixture.hpp"
#include "kestrun.hpp"

using kest::appliance::log_matching;
using kest::appliance::SandboxTest;
using kest::appliance::StandIn;

class SysinfoSandbox : public SandboxTest {};

namespace {
// Values close to "yes" but not equal to it (capitalised, suffixed, "no", empty), next to exact
// ones.
const char kDefaults[] =
    "supportraid=\"yes\"\n"
    "support_a=\"yes\"\n"
    "support_b=\"Yes\"\n"
    "support_c=\"yes2\"\n"
    "support_d=\"no\"\n"
    "support_e=\n"
    "supportuart2=\"yes\"\n";
}  // namespace

// Only a quoted value of exactly yes counts: "Yes", "yes2", "no", an empty value, a missing key
// and a null key all give 0.
TEST_F(SysinfoSandbox, SupportCheckWantsExactlyYes) {
    sb().write("/etc.defaults/kestinfo.conf", kDefaults);
    struct Case {
        const char *key;
        int want;
    } cases[] = {{"support_a", 1}, {"support_b", 0}, {"support_c", 0}, {"support_d", 0},
                 {"support_e", 0}, {"missing", 0},   {nullptr, 0}};
    for (const auto &c : cases) {
        auto r = sb().call([&] { return KLIBCConfSupportCheck(c.key); });
        EXPECT_EQ(r.value, c.want) << (c.key ? c.key : "null");
    }
    // Two calls packed as first x 10 + second: 11 means both returned 1.
    EXPECT_EQ(sb().call([] { return KLIBCConfSupportUart2() * 10 + KLIBCConfSupportUart2(); }).value, 11);
}

// A present maxdisks is returned as a number with no failure logged. When it is absent the result
// is 0, and exactly one log line names the function and the file and key it read.
TEST_F(SysinfoSandbox, MaxDisksReadsTheCapabilityOrLogsItsAbsence) {
    sb().write("/etc.defaults/kestinfo.conf", "maxdisks=\"12\"\n");
    EXPECT_EQ(sb().call([] { return KLIBCConfMaxDisksGet(); }).value, 12);
    EXPECT_TRUE(log_matching(sb(), "Failed").empty());
    sb().write("/etc.defaults/kestinfo.conf", "unique=\"kest_x86\"\n");
    EXPECT_EQ(sb().call([] { return KLIBCConfMaxDisksGet(); }).value, 0);
    auto lines = log_matching(sb(), "Failed to KLIBCFileGetKeyValue");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("conf_max_disks_get:"), std::string::npos);
    EXPECT_NE(lines[0].find("Failed to KLIBCFileGetKeyValue(/etc.defaults/kestinfo.conf,maxdisks)"),
              std::string::npos);
}

TEST_F(SysinfoSandbox, RaidSupportAsksTheToolOncePerProcess) {
    StandIn tool;
    tool.script = "case \"$2\" in supportraid) echo yes;; *) echo no;; esac";
    sb().standin("/bin/get_key_value", tool);
    auto r = sb().call([] {
        // 1100 means 1, 1, 0, 0: yes for both raid calls, no for both raid-group calls.
        int a = KLIBCConfSupportRaid(), b = KLIBCConfSupportRaid();
        int c = KLIBCConfSupportRaidGroup(), d = KLIBCConfSupportRaidGroup();
        return a * 1000 + b * 100 + c * 10 + d;
    });
    EXPECT_EQ(r.value, 1100);
    auto calls = sb().calls("/bin/get_key_value");
    // Four calls produced two tool runs, so each answer, the no included, is reused after its
    // first query.
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].argv, (std::vector<std::string>{"/bin/get_key_value",
                                                       "/etc.defaults/kestinfo.conf", "supportraid"}));
    EXPECT_EQ(calls[1].argv.at(2), "supportraidgroup");
}

TEST_F(SysinfoSandbox, RaidSupportIsNoWhenTheToolIsMissing) {
    // With no tool to run, the answer is no.
    EXPECT_EQ(sb().call([] { return KLIBCConfSupportRaid(); }).value, 0);
}

TEST_F(SysinfoSandbox, InfoSetWritesQuotedValueUnderTheKestinfoLock) {
    // The file is written with mode 0640; the set must keep that mode and store the value quoted.
    sb().write("/etc/kestinfo.conf", "unique=\"kest_x86\"\nrunsnmpd=\"no\"\n", 0640, 0, 0);
    EXPECT_EQ(sb().call([] { return KLIBCINFOSetKeyValue("runsnmpd", "yes"); }).value, 0);
    EXPECT_EQ(sb().read("/etc/kestinfo.conf"), "unique=\"kest_x86\"\nrunsnmpd=\"yes\"\n");
    EXPECT_EQ(sb().lstat("/etc/kestinfo.conf").st_mode & 0777, 0640u);
    // A null key must fail with KLIB_ERR_INVALID_ARG; the check is packed into 1 so it crosses
    // sb().call as one value.
    EXPECT_EQ(sb().call([] { return KLIBCINFOSetKeyValue(nullptr, "x") == -1 &&
                                            KLIBCErrorGet() == KLIB_ERR_INVALID_ARG; })
                  .value,
              1);
}

TEST_F(SysinfoSandbox, InfoSetGivesUpWhenTheLockIsHeld) {
    sb().write("/etc/kestinfo.conf", "runsnmpd=\"no\"\n");
    auto r = sb().call([] {
        int ready[2];
        if (pipe(ready) != 0) return -10;
        pid_t holder = fork();
        // The child takes the lock and only then writes to the pipe, so the parent's attempt
        // starts while the lock is held.
        if (holder == 0) {
            KLIBCFileLock(KLIB_LOCK_KESTINFO | 0x6, 0);
            char c = 1;
            (void)!write(ready[1], &c, 1);
            sleep(30);
            kest::exit_child(0);
        }
        char c;
        if (read(ready[0], &c, 1) != 1) return -11;
        auto t0 = std::chrono::steady_clock::now();
        int rc = KLIBCINFOSetKeyValue("runsnmpd", "yes");
        int code = KLIBCErrorGet();
        double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        kill(holder, SIGKILL);
        waitpid(holder, nullptr, 0);
        if (rc != -1 || code != KLIB_ERR_LOCK_FAILED) return -1;
        // The set must fail with KLIB_ERR_LOCK_FAILED after waiting between 4.5 and 9 seconds.
        // Otherwise the elapsed tenths of a second are returned so the failure shows them.
        return s > 4.5 && s < 9.0 ? 0 : static_cast<int>(s * 10);
    });
    EXPECT_EQ(r.value, 0);
    EXPECT_EQ(sb().read("/etc/kestinfo.conf"), "runsnmpd=\"no\"\n");
}

TEST_F(SysinfoSandbox, UartSetupMakesARaw9600Line) {
    int master = sb().pty("/dev/ttyS1");
    (void)master;
    auto r = sb().call([] {
        int fd = open("/dev/ttyS1", O_RDWR | O_NOCTTY);
        if (fd < 0) return -1;
        struct termios before;
        tcgetattr(fd, &before);
        if (KLIBCUartSetup(fd) != 0) return -2;
        struct termios t;
        tcgetattr(fd, &t);
        int bad = 0;
        // Each bit of bad names one failed property: 9600 baud both ways, 8 data bits, receiver on
        // with modem lines ignored, no parity, one stop bit, no hardware flow control, all local
        // flags cleared, and input and output flags as before.
        if (cfgetispeed(&t) != B9600 || cfgetospeed(&t) != B9600) bad |= 1;
        if ((t.c_cflag & CSIZE) != CS8) bad |= 2;
        if ((t.c_cflag & (CREAD | CLOCAL)) != (CREAD | CLOCAL)) bad |= 4;
        if (t.c_cflag & (PARENB | CSTOPB | CRTSCTS)) bad |= 8;
        if (t.c_lflag != 0) bad |= 16;
        if (t.c_iflag != before.c_iflag || t.c_oflag != before.c_oflag) bad |= 32;
        close(fd);
        return bad;
    });
    EXPECT_EQ(r.value, 0);
    // An invalid descriptor makes setup return -1.
    EXPECT_EQ(sb().call([] { return KLIBCUartSetup(-1); }).value, -1);
}
