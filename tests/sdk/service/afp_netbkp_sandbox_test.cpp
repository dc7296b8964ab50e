// The network-backup service and the AFP helpers: script order, the AFP
// transports, the daemon check and the Time Machine share.
#include <cstring>
#include <string>
#include <vector>

#include "kestcore.h"
#include "kestservice.h"
#include "../servicectl/service_fixture.hpp"

namespace {

using Lines = std::vector<std::string>;

class AfpNetBkpSandbox : public ServiceSandbox {};

// Each case writes the defaults file, runs KESTNetBkpService(action) and checks the result and the
// rc scripts run, in order. Action 1 stops rsyncd, then kestnetbkpd. Action 2 starts them. Only
// lowercase supportssh=yes adds sshd: a restart after a stop, or a start after a start.
TEST_F(AfpNetBkpSandbox, NetworkBackupScriptsAndSsh) {
    // An empty defaults file makes action 2 return -1 even though both scripts have run. Action 3
    // returns -1 and runs nothing.
    struct Case {
        const char *defaults;
        int action;
        int result;
        Lines order;
    } cases[] = {
        {"supportssh=yes\n", 1, 0, {"S84rsyncd.sh stop", "S85kestnetbkpd.sh stop", "S95sshd.sh restart"}},
        {"supportssh=yes\n", 2, 0, {"S84rsyncd.sh start", "S85kestnetbkpd.sh start", "S95sshd.sh start"}},
        {"supportssh=YES\n", 1, 0, {"S84rsyncd.sh stop", "S85kestnetbkpd.sh stop"}},
        {"", 2, -1, {"S84rsyncd.sh start", "S85kestnetbkpd.sh start"}},
        {"supportssh=yes\n", 3, -1, {}},
    };
    for (const Case &c : cases) {
        sb().write("/etc.defaults/kestinfo.conf", c.defaults);
        auto r = sb().call([&] { return KESTNetBkpService(c.action); });
        ASSERT_TRUE(r.exited);
        EXPECT_EQ(r.value, c.result) << c.defaults << c.action;
        EXPECT_EQ(rc_order(), c.order) << c.defaults << c.action;
    }
    // Without the rsyncd script, starting returns -1 and not even kestnetbkpd starts, so a missing
    // first script stops the sequence before anything runs.
    sb().remove(std::string(kRcDir) + "S84rsyncd.sh");
    EXPECT_EQ(sb().call([] { return KESTNetBkpService(2); }).value, -1);
    EXPECT_TRUE(rc_order().empty());
}

TEST_F(AfpNetBkpSandbox, ServiceControlCancelsBackupsBeforeStopping) {
    kest::appliance::StandIn cancel;
    cancel.script = "echo cancel >> /tmp/rc.order";
    sb().standin("/usr/kest/bin/backup_taskcancel_all", cancel);
    // supportssh=no keeps S95sshd.sh out of every expected order.
    sb().write("/etc.defaults/kestinfo.conf", "supportssh=no\n");
    struct Case {
        const char *conf;
        int action;
        int result;
        Lines order;
    } cases[] = {
        {"runnetbkp=yes\n", 1, 0x80, {"cancel", "S84rsyncd.sh stop", "S85kestnetbkpd.sh stop"}},
        {"runnetbkp=no\n", 1, 0, {"cancel"}},
        {"runnetbkp=Yes\n", 2, 0x80, {"S84rsyncd.sh start", "S85kestnetbkpd.sh start"}},
        {"runnetbkp=no\n", 2, 0, {}},
        {"runnetbkp=yes\n", 3, 0, {}},
    };
    for (const Case &c : cases) {
        // runnetbkp is read from /etc/kestinfo.conf and matched without regard to case, since
        // runnetbkp=Yes starts the scripts.
        sb().write("/etc/kestinfo.conf", c.conf);
        auto r = sb().call([&] { return KLIBNetService(0x100, c.action, nullptr); });
        ASSERT_TRUE(r.exited);
        EXPECT_EQ(r.value, c.result) << c.conf << c.action;
        EXPECT_EQ(rc_order(), c.order) << c.conf << c.action;
    }
}

// Only the first line of the afpd config counts: the two-line case answers 1 from its first line.
// Tabs separate words and a missing final newline is accepted. Word order matters: -tcp -ddp gives
// 3 but -ddp -tcp gives 0, while -tcp alone or an empty file gives -1.
TEST_F(AfpNetBkpSandbox, AfpTransportsFromTheFirstLine) {
    struct Case {
        const char *conf;
        int result;
    } cases[] = {
        {"- -tcp -ddp\n", 3},
        {"- -tcp\n", -1},
        {"- -ddp -tcp\n", 0},
        {"- -tcp -noddp -uamlist uams_dhx.so\n- -notcp -ddp\n", 1},
        {"\t-\t-notcp\t-ddp", 2},
        {"", -1},
    };
    for (const Case &c : cases) {
        sb().write(KEST_AFPD_CONF_FILE, c.conf);
        auto r = sb().call([] { return KESTAfpUtilQueryNetwork(); });
        EXPECT_EQ(r.value, c.result) << c.conf;
    }
    // A missing file also gives -1, and the error code is then KLIB_ERR_OPEN_FAILED.
    sb().remove(KEST_AFPD_CONF_FILE);
    auto r = sb().call([] {
        REQUIRE(KESTAfpUtilQueryNetwork() == -1);
        return KLIBCErrorGet();
    });
    EXPECT_EQ(r.value, KLIB_ERR_OPEN_FAILED);
}

// KESTAfpUtilIsRunning answers 1 only when runafp=yes and the pid file names a live afpd. An empty
// conf or runafp=no gives 0 even with the daemon alive.
TEST_F(AfpNetBkpSandbox, AfpRunsOnlyWhenSwitchedOnAndAlive) {
    for (auto [conf, running] : {std::pair{"", 0}, std::pair{"runafp=no\n", 0}, std::pair{"runafp=yes\n", 1}}) {
        sb().write("/etc/kestinfo.conf", conf);
        auto r = sb().call([] {
            Daemon afpd = named_process("afpd");
            FILE *f = std::fopen(KEST_AFPD_PID_FILE, "w");
            std::fprintf(f, "%d\n", static_cast<int>(afpd.pid()));
            std::fclose(f);
            return KESTAfpUtilIsRunning();
        });
        ASSERT_TRUE(r.exited);
        EXPECT_EQ(r.value, running) << conf;
    }
    // The daemon of the pid file has gone.
    EXPECT_EQ(sb().call([] { return KESTAfpUtilIsRunning(); }).value, 0);
}

// A stored name that matches old_name ignoring case is replaced, or cleared on delete. When it is
// renamed, the map key takes the new name, and avahi restarts after a rename or a delete. Any
// other stored name, or an empty one, stays as it is with no restart. A null old_name with nothing
// stored sets the share and the map outright.
TEST_F(AfpNetBkpSandbox, TimeMachineShareFollowsRenameAndDelete) {
    struct Case {
        const char *stored;
        const char *old_name;  // nullptr: none given
        const char *new_name;
        bool deleting;
        const char *share;  // time_machine_share afterwards
        const char *map;    // time_machine_share_map afterwards, nullptr: absent
        bool restarts;
    } cases[] = {
        {"BACKUP", "backup", "Backup2", false, "Backup2", "Backup2", true},
        {"Other", "Backup", "Backup2", false, "Other", nullptr, false},
        {"", "Backup", "Backup2", false, "", nullptr, false},
        {"", nullptr, "TM", false, "TM", "TM", true},
        {"BACKUP", "backup", nullptr, true, "", nullptr, true},
        {"Other", "backup", nullptr, true, "Other", nullptr, false},
        {"", "backup", nullptr, true, "", nullptr, false},
    };
    for (const Case &c : cases) {
        // The value is stored in quotes, and Get must hand it back without them.
        sb().write("/etc/kestinfo.conf", std::string("time_machine_share=\"") + c.stored + "\"\n");
        auto r = sb().call([&] {
            return c.deleting ? KESTAfpUtilTimeMachineDel(c.old_name) : KESTAfpUtilTimeMachineSet(c.old_name, c.new_name);
        });
        ASSERT_TRUE(r.exited);
        EXPECT_EQ(r.value, 0) << c.stored << " " << (c.old_name ? c.old_name : "-");
        r = sb().call([&] {
            char share[64] = "", map[64] = "";
            // Get returns 1 for a non-empty share and 0 for an empty one. The map is read straight
            // from KLIB_INFO_FILE, where 0 means the key is absent.
            const int found = KESTAfpUtilTimeMachineGet(share, sizeof share);
            REQUIRE(found == (c.share[0] ? 1 : 0));
            REQUIRE(std::strcmp(share, c.share) == 0);
            const int has_map = KLIBCFileGetKeyValue(KLIB_INFO_FILE, "time_machine_share_map", map, sizeof map, 0);
            REQUIRE(c.map ? (has_map > 0 && std::strcmp(map, c.map) == 0) : has_map == 0);
            return 0;
        });
        EXPECT_EQ(r.value, 0) << c.stored << " " << (c.old_name ? c.old_name : "-");
        EXPECT_EQ(rc_order(), c.restarts ? Lines{"S99avahi.sh restart"} : Lines{});
    }
    // A restart that does not run fails the rename.
    sb().write("/etc/kestinfo.conf", "time_machine_share=\"BACKUP\"\n");
    // With the avahi script gone, a matching rename fails with KLIB_ERR_NO_SUCH_FILE.
    sb().remove(std::string(kRcDir) + "S99avahi.sh");
    auto r = sb().call([] {
        // Two null names fail with KLIB_ERR_INVALID_ARG and write the single bad parameters line
        // counted at the end.
        REQUIRE(KESTAfpUtilTimeMachineSet(nullptr, nullptr) == -1 && KLIBCErrorGet() == KLIB_ERR_INVALID_ARG);
        REQUIRE(KESTAfpUtilTimeMachineGet(nullptr, 8) == -1);
        char small[4];
        // A 4-byte buffer takes BAC plus its terminator: Get truncates to size-1 and still reports
        // the share as found.
        REQUIRE(KESTAfpUtilTimeMachineGet(small, sizeof small) == 1 && std::strcmp(small, "BAC") == 0);
        // The failure's code is this call's, not an earlier one's.
        KLIBCErrorSet(0x7F00);
        return KESTAfpUtilTimeMachineSet("backup", "Backup2") == -1 ? KLIBCErrorGet() : 0;
    });
    EXPECT_EQ(r.value, KLIB_ERR_NO_SUCH_FILE);
    EXPECT_EQ(kest::appliance::log_matching(sb(), "bad parameters").size(), 1u);
}

}  // namespace
