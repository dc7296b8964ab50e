// The crond of the system (Debian's cron, run in the foreground in the
// sandbox) reads the crontab this module writes and takes its signal.
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "schedule_fixture.hpp"
#include "kestcore.h"
#include "kestcrontab.h"
#include "kestrun.hpp"
#include "kestsleep.hpp"
#include "cron_peer.hpp"
#include "sandbox_fixture.hpp"

using kest::appliance::RunResult;

namespace {

using kest::appliance::kCron;
constexpr char kHead[] = "SHELL=/bin/sh\nPATH=/usr/sbin:/usr/bin:/sbin:/bin\n# m h dom mon dow user command\n";

}  // namespace

class CrondPeer : public kest::appliance::CronPeerTest {};

TEST_F(CrondPeer, CronLoadsTheWrittenCrontabWithoutComplaint) {
    // Group-writable, as cron refuses it: the module leaves it 0644.
    sb().write("/etc/crontab", kHead, 0664);
    const KESTSCHEDULE written[] = {
        schedule(0x41, 3, 0, 3, 30, "/usr/bin/backup --full"),
        schedule(127, 2, 6, 20, 0, "/usr/bin/smartcheck"),
        schedule(0x3E, 5, 3, 5, 15, "/sbin/poweroff"),
        schedule(0x01, 0, 23, 23, 59, "/usr/bin/edge"),
    };
    const KESTSCHEDULE replaced = schedule(0x02, 4, 1, 23, 45, "/usr/bin/smartcheck");
    RunResult r = sb().call([&] {
        for (const KESTSCHEDULE &s : written) REQUIRE(KESTScheduleSetNoHup(&s, 1) == 0);
        REQUIRE(KESTScheduleSetNoHup(&replaced, 0) == 0);
        REQUIRE(KESTScheduleRemoveNoHup("/usr/bin/edge") == 0);
        return 0;
    });
    ASSERT_EQ(r.value, 0);
    const std::string crontab = sb().read("/etc/crontab");
    ASSERT_EQ(crontab, std::string(kHead) +
                           "30\t3\t*\t*\t0,6\troot\t/usr/bin/backup --full\n"
                           "45\t4-23/1\t*\t*\t1\troot\t/usr/bin/smartcheck\n"
                           "15\t5\t*\t*\t1,2,3,4,5\troot\t/sbin/poweroff\n");
    const auto lines = cron_reads();
    EXPECT_TRUE(loaded(lines)) << ::testing::PrintToString(lines);
    EXPECT_FALSE(complains(lines)) << ::testing::PrintToString(lines);

    // The control: cron is heard refusing a line it cannot read, and a mode
    // it does not trust.
    sb().write("/etc/crontab", crontab + "0\t24\t*\t*\t*\troot\t/bin/true\n", 0644);
    EXPECT_TRUE(complains(cron_reads()));
    sb().write("/etc/crontab", crontab, 0664);
    EXPECT_TRUE(complains(cron_reads()));
}

TEST_F(CrondPeer, CronTakesTheHangUpFromItsOwnPidFile) {
    sb().write("/etc/crontab", kHead, 0644);
    const KESTSCHEDULE s = schedule(127, 3, 0, 3, 0, "/usr/bin/job");
    RunResult r = sb().call([&] {
        kest::Child cron = kest::spawn(kest::Argv{{kCron, "-f", "-L", "15"}});
        // cron writes its pid file once it is running.
        char pid[32] = "";
        for (int i = 0; i < 100 && std::atoi(pid) != cron.pid(); ++i) {
            kest::sleep_ms(20);
            if (std::FILE *f = std::fopen("/var/run/crond.pid", "r")) {
                if (!std::fgets(pid, sizeof pid, f)) pid[0] = '\0';
                std::fclose(f);
            }
        }
        REQUIRE(std::atoi(pid) == cron.pid());
        REQUIRE(KESTScheduleSet(&s, 1) == 0);
        REQUIRE(KESTScheduleRemove("/usr/bin/job") == 0);
        kest::sleep_ms(200);
        // cron handles SIGHUP: it is still running.
        REQUIRE(!cron.try_wait());
        cron.kill(SIGTERM);
        cron.wait();
        return 0;
    });
    EXPECT_EQ(r.value, 0);
    // Each signal was sent: no "Failed to hup crond".
    EXPECT_EQ(kest::appliance::log_matching(sb(), "hup"), std::vector<std::string>{});
}
