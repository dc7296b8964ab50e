// Service control: which scripts run, in what order and with what word, and
// the mask of what was handled; the service-manager lock and the plug-ins.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "kestcore.h"
#include "kestservicectl.h"
#include "service_fixture.hpp"

namespace {

using Lines = std::vector<std::string>;

class NetServiceSandbox : public ServiceSandbox {};

// Each row prepares how some scripts behave and calls KLIBNetService with its mask and action. It
// then compares the returned value and the scripts recorded in /tmp/rc.order with the row's result
// and order.
TEST_F(NetServiceSandbox, RowsRunTheirScriptsInOrderAndReportWhatWasHandled) {
    struct Case {
        unsigned mask;
        int action;
        std::map<std::string, int> exits;  // -1: missing, -2: not executable
        Lines order;
        // Compared with r.value after both are taken as unsigned, so rows with high bits such as
        // 0x10000000 compare bit for bit.
        unsigned result;
    } cases[] = {
        // The database group: its users stop first and start last, each once.
        {0x20 | 0x2, 1, {},
         {"S82surveillance.sh stop", "S86kestdms.sh stop", "S66kestindexd.sh stop", "S23kestlogd.sh stop",
          "S20pgsql.sh stop", "S21mysql.sh stop"},
         0x212130},
        {0x80000 | 0x20, 1, {},
         {"S82surveillance.sh stop", "S86kestdms.sh stop", "S66kestindexd.sh stop", "S23kestlogd.sh stop",
          "S20pgsql.sh stop", "S21mysql.sh stop", "S23kestlogd.sh stop"},
         0x212130},
        {0x20, 2, {{"S21mysql.sh", 1}},
         {"S20pgsql.sh start", "S21mysql.sh start", "S23kestlogd.sh start", "S66kestindexd.sh start",
          "S86kestdms.sh start", "S82surveillance.sh start"},
         0x212130},
        {0x20, 4, {{"S20pgsql.sh", -1}},
         {"S82surveillance.sh stop", "S86kestdms.sh stop", "S66kestindexd.sh stop", "S23kestlogd.sh stop",
          "S21mysql.sh restart", "S23kestlogd.sh start", "S66kestindexd.sh start", "S86kestdms.sh start",
          "S82surveillance.sh start"},
         0x212110},
        {0x1000 | 0x2000 | 0x20, 2, {},
         {"S20pgsql.sh start", "S21mysql.sh start", "S23kestlogd.sh start", "S66kestindexd.sh start",
          "S86kestdms.sh start", "S82surveillance.sh start"},
         0x212130},
        // Rows without a daemon.
        {0x800, 1, {}, {}, 0x1000},
        {0x800, 2, {}, {}, 0x1000},
        {0x800, 3, {}, {}, 0x1000},
        {0x800, 4, {}, {}, 0x1000},
        {0x200, 1, {}, {}, 0x40},
        {0x200, 2, {}, {}, 0x40},
        {0x200, 3, {}, {}, 0},
        {0x200, 4, {}, {}, 0},
        {0x800 | 0x200 | 0x20, 1, {},
         {"S82surveillance.sh stop", "S86kestdms.sh stop", "S66kestindexd.sh stop", "S23kestlogd.sh stop",
          "S20pgsql.sh stop", "S21mysql.sh stop"},
         0x212130},
        // No such action: nothing at all.
        {0xffffffffu, 5, {}, {}, 0},
        {0xffffffffu, 0, {}, {}, 0},
        // AFP: stop must succeed, start always counts, restart counts its start.
        {0x1, 1, {{"S81atalk.sh", 1}}, {"S81atalk.sh stop"}, 0},
        {0x1, 2, {{"S81atalk.sh", 1}}, {"S81atalk.sh start"}, 0x1},
        {0x1, 2, {{"S81atalk.sh", -1}}, {}, 0x1},
        {0x1, 3, {}, {"S81atalk.sh stop", "S81atalk.sh start"}, 0x1},
        {0x1, 3, {{"S81atalk.sh", 1}}, {"S81atalk.sh stop", "S81atalk.sh start"}, 0},
        // SMB counts a script that ran, whatever it answered.
        {0x4, 3, {{"S80samba.sh", 1}}, {"S80samba.sh stop", "S80samba.sh start"}, 0x4},
        {0x4, 1, {{"S80samba.sh", -2}}, {}, 0},
        {0x10, 1, {{"S99ftpd.sh", 1}}, {"S99ftpd.sh stop"}, 0x8},
        {0x4000000, 2, {}, {"S99sftpd.sh start"}, 0x10000000},
        {0x4000000, 1, {}, {"S99sftpd.sh stop"}, 0x10000000},
        {0x4000000, 3, {{"S99sftpd.sh", -1}}, {}, 0},
        // Daemons that ran count; the log daemon only when it succeeded.
        {0x80, 1, {{"S77kestmkthumbd.sh", 1}}, {"S77kestmkthumbd.sh stop"}, 0x8000},
        {0x80, 1, {{"S77kestmkthumbd.sh", -1}}, {}, 0},
        {0x80, 1, {{"S77kestmkthumbd.sh", -2}}, {}, 0},
        {0x80, 3, {{"S77kestmkthumbd.sh", 1}}, {"S77kestmkthumbd.sh stop", "S77kestmkthumbd.sh start"}, 0x8000},
        {0x4000, 3, {}, {"S88kestmkflvd.sh stop", "S88kestmkflvd.sh start"}, 0x20000},
        {0x2000, 3, {}, {"S82surveillance.sh stop", "S82surveillance.sh start"}, 0x10000},
        {0x8, 3, {{"S04crond.sh", 1}}, {"S04crond.sh stop", "S04crond.sh start"}, 0x4000},
        {0x80000, 1, {{"S23kestlogd.sh", 1}}, {"S23kestlogd.sh stop"}, 0},
        {0x80000, 3, {}, {"S23kestlogd.sh restart"}, 0x200000},
        {0x80000 | 0x80, 4, {}, {}, 0},
        {0x2, 4, {}, {"S86kestdms.sh restart"}, 0x100},
        {0x1000, 4, {{"S66kestindexd.sh", 3}}, {"S66kestindexd.sh restart"}, 0x2000},
        {0x40000, 4, {}, {"S13kestrelayd.sh hup"}, 0x100000},
        {0x20000, 3, {}, {"S99avahi.sh restart"}, 0x80000},
        {0x20000, 4, {}, {}, 0},
        {0x8000, 3, {}, {"S83nfsd.sh restart"}, 0x40000},
        {0x100000 | 0x800000 | 0x2000000, 1, {{"S11nslcd.sh", 1}},
         {"S78iscsitrg.sh stop", "S11nslcd.sh stop", "S10slapd.sh stop"}, 0x9400000},
        // Printing counts each script that succeeded, under one bit.
        {0x400, 4, {{"S55cupsd.sh", 1}}, {"S55cupsd.sh reload", "S56gcpd.sh reload"}, 0x800},
        {0x400, 1, {{"S55cupsd.sh", 1}, {"S56gcpd.sh", 1}}, {"S55cupsd.sh stop", "S56gcpd.sh stop"}, 0},
        // The web servers.
        {0x80000000u | 0x40 | 0x400000, 3, {{"S97apache-sys.sh", -1}, {"S97apache-user.sh", -1}},
         {"S97apache-webdav.sh restart"}, 0x200},
        {0x80000000u | 0x40 | 0x400000, 2, {},
         {"S97apache-sys.sh start", "S97apache-user.sh start", "S97apache-webdav.sh start"}, 0x200},
        // The fixed order across rows.
        {0x1 | 0x4 | 0x8 | 0x80 | 0x4000 | 0x8000 | 0x20000 | 0x40000 | 0x80000 | 0x100000 | 0x4000000, 2, {},
         {"S81atalk.sh start", "S80samba.sh start", "S99sftpd.sh start", "S04crond.sh start",
          "S77kestmkthumbd.sh start", "S88kestmkflvd.sh start", "S83nfsd.sh start", "S99avahi.sh start",
          "S13kestrelayd.sh start", "S23kestlogd.sh start", "S78iscsitrg.sh start"},
         0x1 | 0x4 | 0x10000000 | 0x4000 | 0x8000 | 0x20000 | 0x40000 | 0x80000 | 0x100000 | 0x200000 | 0x400000},
    };
    // All rows share one sandbox, so each row must undo its own script changes before the next row
    // runs.
    for (const Case &c : cases) {
        for (const auto &[script, code] : c.exits) {
            // A removed script is laid back in by rc_standin in the restore loop below.
            if (code == -1) sb().remove(kRcDir + script);
            else if (code == -2) sb().write(kRcDir + script, "#!/bin/sh\necho ran >> /tmp/rc.order\n", 0644);
            else sb().write("/tmp/rc.exit/" + script, std::to_string(code));
        }
        // No event is passed, so these rows exercise the mask and action alone. Masks such as
        // 0xffffffffu are cast to the int the call takes.
        auto r = sb().call([&] { return KLIBNetService(static_cast<int>(c.mask), c.action, nullptr); });
        // The mask in hex and the action name the failing row in the message.
        EXPECT_EQ(static_cast<unsigned>(r.value), c.result) << std::hex << c.mask << " action " << c.action;
        // rc_order also deletes /tmp/rc.order, so the next row sees only the scripts it ran
        // itself.
        EXPECT_EQ(rc_order(), c.order) << std::hex << c.mask << " action " << c.action;
        for (const auto &[script, code] : c.exits) {
            if (code < 0) rc_standin(script);
            else sb().remove("/tmp/rc.exit/" + script);
        }
    }
}

// With mask 0 and action 4, the call fails with -1 both without an event and with an all-zero
// event. It runs no script and logs one "bad parameter" line per refusal.
TEST_F(NetServiceSandbox, ZeroMaskWithoutEventIsRefused) {
    auto r = sb().call([] {
        KEST_SERVICE_EVENT quiet;
        std::memset(&quiet, 0, sizeof quiet);
        REQUIRE(KLIBNetService(0, 4, nullptr) == -1);
        // Only the first refusal checks the error code; the second checks the return value alone.
        REQUIRE(KLIBCErrorGet() == KLIB_ERR_INVALID_ARG);
        REQUIRE(KLIBNetService(0, 4, &quiet) == -1);
        return 0;
    });
    // Stops the test if the sandboxed call did not finish, since the remaining checks would mean
    // nothing.
    ASSERT_TRUE(r.exited) << "the call did not end";
    EXPECT_EQ(r.value, 0);
    EXPECT_TRUE(rc_order().empty());
    Lines lines;
    for (const std::string &t : kest::appliance::log_matching(sb(), "KLIBNetService"))
        lines.push_back(kest::appliance::unnumbered(t));
    // Two refused calls must give exactly two matching log lines.
    EXPECT_EQ(lines, (Lines{"KLIBNetService(N):  bad parameter", "KLIBNetService(N):  bad parameter"}));
}

// Mask 0x10000 runs no rc script. Start returns 0 and leaves /tmp/do_recover.chk in place, while
// stop returns 0 and deletes both marker files.
TEST_F(NetServiceSandbox, StopRemovesTheRecoveryMarkers) {
    sb().write("/tmp/do_recover.chk", "1");
    sb().write("/tmp/do_recover_status.chk", "1");
    auto r = sb().call([] { return KLIBNetService(0x10000, 2, nullptr); });
    EXPECT_EQ(r.value, 0);
    EXPECT_TRUE(sb().exists("/tmp/do_recover.chk"));
    r = sb().call([] { return KLIBNetService(0x10000, 1, nullptr); });
    EXPECT_EQ(r.value, 0);
    EXPECT_FALSE(sb().exists("/tmp/do_recover.chk"));
    EXPECT_FALSE(sb().exists("/tmp/do_recover_status.chk"));
    EXPECT_TRUE(rc_order().empty());
}

// A forked child holds an exclusive flock on /tmp/lock/lock_srvmgr for the whole call.
// KLIBNetService must return -1 with KLIB_ERR_LOCK_FAILED, and it must run neither an rc script
// nor a plug-in.
TEST_F(NetServiceSandbox, BusyServiceManagerLockRunsNothing) {
    sb().mkdir("/usr/libexec/service");
    // The plug-in answers --sdk-mod-ver with 1.0 and otherwise appends its first argument to
    // /tmp/plugin.runs, so a missing file proves that no stage ran.
    sb().write("/usr/libexec/service/note",
               "#!/bin/sh\nif [ \"$1\" = --sdk-mod-ver ]; then echo 1.0; exit 0; fi\necho \"$1\" >> /tmp/plugin.runs\n",
               0755);
    auto r = sb().call([] {
        ::mkdir("/tmp/lock", 0755);
        // The pipe makes the parent wait until the child holds the lock; without it, the call
        // could take the lock first and the test would prove nothing.
        int ready[2];
        REQUIRE(::pipe(ready) == 0);
        const pid_t holder = ::fork();
        if (holder == 0) {
            const int fd = ::open("/tmp/lock/lock_srvmgr", O_RDWR | O_CREAT, 0644);
            ::flock(fd, LOCK_EX);
            ::write(ready[1], "x", 1);
            ::pause();
            ::_exit(0);
        }
        char x;
        // Blocks until the child writes its byte, which it does only after flock returned.
        REQUIRE(::read(ready[0], &x, 1) == 1);
        KEST_SERVICE_EVENT ev;
        std::memset(&ev, 0, sizeof ev);
        ev.event = KEST_SERVICE_EVENT_HOSTNAME;
        const auto start = std::chrono::steady_clock::now();
        // A hostname event with mask 0x20000 and action 3 would otherwise restart avahi and run
        // the plug-in stages.
        const int rc = KLIBNetService(0x20000, 3, &ev);
        const auto took = std::chrono::steady_clock::now() - start;
        ::kill(holder, SIGKILL);
        REQUIRE(rc == -1);
        REQUIRE(KLIBCErrorGet() == KLIB_ERR_LOCK_FAILED);
        // The call must wait at least 4.8 seconds before giving up. The 8-second bound keeps a
        // much longer wait from passing.
        REQUIRE(took >= std::chrono::milliseconds(4800) && took < std::chrono::seconds(8));
        return 0;
    });
    ASSERT_TRUE(r.exited) << "the call did not end";
    EXPECT_EQ(r.value, 0);
    EXPECT_TRUE(rc_order().empty());
    EXPECT_FALSE(sb().exists("/tmp/plugin.runs"));
    // Exactly one line names the call and one reports the lock failure.
    EXPECT_EQ(kest::appliance::log_matching(sb(), "KLIBNetService(").size(), 1u);
    EXPECT_EQ(kest::appliance::log_matching(sb(), "): lock failed").size(), 1u);
}

// A hostname event with mask 0 and action 4 runs the plug-in's --pre stage while the lock is held
// and --post after it is freed. The AFP and SMB daemons get SIGHUP, and the call returns 0x5.
TEST_F(NetServiceSandbox, HostNameChangeRunsPluginsAroundTheReloads) {
    // The plug-in notes its stage, its environment and whether the
    // service-manager lock is free.
    sb().mkdir("/usr/libexec/service");
    // flock -n only tests the lock, so the plug-in never holds it and cannot change what the call
    // does.
    sb().write("/usr/libexec/service/note",
               "#!/bin/sh\nif [ \"$1\" = --sdk-mod-ver ]; then echo 1.0; exit 0; fi\n"
               "if flock -n /tmp/lock/lock_srvmgr true; then lock=free; else lock=held; fi\n"
               "echo \"$1 ip=$SERVICE_IP_CHANGE host=$SERVICE_HOSTNAME_CHANGE mtu=$SERVICE_MTU_CHANGE "
               "action=$SERVICE_DAEMON_ACTION result=$RESULT lock=$lock\" >> /tmp/plugin.runs\n",
               0755);
    // Both runsamba and runafp are on, so the AFP and SMB daemons take part in the hostname event.
    sb().write("/etc/kestinfo.conf", "runsamba=yes\nrunafp=yes\n");
    sb().write("/usr/kest/etc/afpd.conf", "- -tcp -noddp -uamlist uams_dhx.so\n");
    auto r = sb().call([] {
        // These are sleep processes with the daemons' names. afpd, nmbd and smbd get pid files;
        // papd gets none, yet it must still receive SIGHUP.
        Daemon afpd = named_process("afpd"), papd = named_process("papd");
        Daemon nmbd = named_process("nmbd"), smbd = named_process("smbd");
        for (auto [path, child] : {std::pair{"/var/run/afpd.pid", &afpd}, std::pair{"/var/run/nmbd.pid", &nmbd},
                                   std::pair{"/var/run/smbd.pid", &smbd}}) {
            FILE *f = std::fopen(path, "w");
            std::fprintf(f, "%d\n", static_cast<int>(child->pid()));
            std::fclose(f);
        }
        // The preset error code 0x1234 must survive the successful call, while the recorded file
        // name becomes "net_service".
        KLIBCErrorSetFileLine(0x1234, "caller", 7);
        KEST_SERVICE_EVENT ev;
        std::memset(&ev, 0, sizeof ev);
        ev.event = KEST_SERVICE_EVENT_HOSTNAME;
        // The plug-in sees action=4 and result=0 at --pre, not 99, so the call's own values
        // replace the event's action and result.
        ev.action = 99;
        ev.result = 99;
        const int rc = KLIBNetService(0, 4, &ev);
        REQUIRE(KLIBCErrorGet() == 0x1234);
        REQUIRE(std::strcmp(KLIBCErrorGetFile(), "net_service") == 0);
        // ended_by returns the signal that ended the child before its probe, so SIGHUP here means
        // the call sent it.
        REQUIRE(ended_by(afpd) == SIGHUP);
        REQUIRE(ended_by(papd) == SIGHUP);
        REQUIRE(ended_by(nmbd) == SIGHUP);
        REQUIRE(ended_by(smbd) == SIGHUP);
        return rc;
    });
    ASSERT_TRUE(r.exited) << "the call did not end";
    // 0x5 is 0x1 | 0x4, the AFP and SMB bits that the table rows return. The --post stage sees the
    // same value as result=5.
    EXPECT_EQ(r.value, 0x5);
    EXPECT_EQ(sb().read("/tmp/plugin.runs"),
              "--pre ip=0 host=1 mtu=0 action=4 result=0 lock=held\n"
              "--post ip=0 host=1 mtu=0 action=4 result=5 lock=free\n");
    // avahi has no reload.
    EXPECT_TRUE(rc_order().empty());
}

// With mask 0 and action 1, each event adds daemons to stop. The IP event stops atalk, samba,
// avahi, kestrelayd and iscsitrg; the hostname event stops only the first three.
TEST_F(NetServiceSandbox, EventsWidenTheMask) {
    struct Case {
        int event;
        Lines order;
    } cases[] = {
        {KEST_SERVICE_EVENT_IP,
         {"S81atalk.sh stop", "S80samba.sh stop", "S99avahi.sh stop", "S13kestrelayd.sh stop",
          "S78iscsitrg.sh stop"}},
        {KEST_SERVICE_EVENT_HOSTNAME, {"S81atalk.sh stop", "S80samba.sh stop", "S99avahi.sh stop"}},
    };
    for (const Case &c : cases) {
        auto r = sb().call([&] {
            KEST_SERVICE_EVENT ev;
            std::memset(&ev, 0, sizeof ev);
            ev.event = c.event;
            return KLIBNetService(0, 1, &ev);
        });
        ASSERT_TRUE(r.exited) << "the call did not end";
        // The base 0x80005 is the samba, AFP and avahi bits. For the event whose value is 1,
        // 0x500000 (0x100000 | 0x400000) adds the kestrelayd and iscsitrg bits seen in the table's
        // last row.
        EXPECT_EQ(r.value, 0x4 | 0x1 | 0x80000 | (c.event == 1 ? 0x500000 : 0)) << c.event;
        EXPECT_EQ(rc_order(), c.order) << c.event;
    }
    // An MTU change concerns every daemon but the ones the value leaves out.
    auto r = sb().call([] {
        KEST_SERVICE_EVENT ev;
        std::memset(&ev, 0, sizeof ev);
        // Action 3 with an MTU event restarts nearly every daemon, so only the absences and a few
        // samples are checked, not the whole order.
        ev.event = KEST_SERVICE_EVENT_MTU;
        return KLIBNetService(0, 3, &ev);
    });
    ASSERT_TRUE(r.exited) << "the call did not end";
    // rc_order deletes the file, so the order is read once and reused by every check below.
    const Lines order = rc_order();
    for (const char *absent : {"S11nslcd.sh", "S10slapd.sh", "S97apache-sys.sh"})
        for (const std::string &l : order) EXPECT_EQ(l.find(absent), std::string::npos) << l;
    EXPECT_NE(std::find(order.begin(), order.end(), "S20pgsql.sh restart"), order.end());
    EXPECT_NE(std::find(order.begin(), order.end(), "S97apache-webdav.sh restart"), order.end());
    // Any non-error return passes, because the exact mask for an MTU event is not checked.
    EXPECT_NE(r.value, -1);
}

}  // namespace
