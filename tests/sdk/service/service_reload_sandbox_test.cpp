// Reloads and restarts that signal daemons: the pid files and process names
// they go by, and the conditions that keep them from running at all.
#include <cstdio>
#include <string>
#include <vector>

#include "kestcore.h"
#include "kestservice.h"
#include "../servicectl/service_fixture.hpp"

namespace {

using kest::appliance::StandIn;
using Lines = std::vector<std::string>;

class ServiceReloadSandbox : public ServiceSandbox {};

void write_pid(const char *path, const std::string &text) {
    FILE *f = std::fopen(path, "w");
    std::fputs(text.c_str(), f);
    std::fclose(f);
}

TEST_F(ServiceReloadSandbox, PidFileSignalsReachOnlyTheNamedProcess) {
    struct Case {
        unsigned mask;
        std::vector<const char *> pid_files;
        const char *content;  // nullptr: the child's pid
        unsigned result;
    } cases[] = {
        {0x4, {"/var/run/nmbd.pid", "/var/run/smbd.pid"}, nullptr, 0x4},
        {0x4, {"/var/run/nmbd.pid", "/var/run/smbd.pid"}, "-1\n", 0},
        {0x4, {"/var/run/nmbd.pid", "/var/run/smbd.pid"}, "0\n", 0},
        {0x8, {"/var/run/crond.pid"}, nullptr, 0x4000},
        {0x8, {"/var/run/crond.pid"}, "-1\n", 0},
        {0x40, {"/var/run/httpd-user.pid"}, nullptr, 0x200},
        {0x400000, {"/var/run/httpd-webdav.pid"}, "0\n", 0},
    };
    for (const Case &c : cases) {
        auto r = sb().call([&] {
            std::vector<Daemon> daemons;
            for (const char *path : c.pid_files) {
                daemons.push_back(named_process("daemon"));
                write_pid(path, c.content ? c.content : std::to_string(daemons.back().pid()) + "\n");
            }
            Daemon bystander = named_process("bystander");
            const int rc = KLIBNetService(static_cast<int>(c.mask), 4, nullptr);
            for (Daemon &d : daemons) REQUIRE(ended_by(d) == (c.content ? 0 : SIGHUP));
            REQUIRE(ended_by(bystander) == 0);
            for (const char *path : c.pid_files) ::unlink(path);
            return rc;
        });
        ASSERT_TRUE(r.exited) << "the call did not end";
        EXPECT_EQ(static_cast<unsigned>(r.value), c.result) << std::hex << c.mask << " " << (c.content ? c.content : "");
    }
    EXPECT_TRUE(rc_order().empty());
}

TEST_F(ServiceReloadSandbox, SambaSwitchedOffIsNotSignalled) {
    sb().write("/etc/kestinfo.conf", "runsamba=no\n");
    auto r = sb().call([] {
        Daemon nmbd = named_process("nmbd");
        write_pid("/var/run/nmbd.pid", std::to_string(nmbd.pid()) + "\n");
        const int rc = KLIBNetService(0x4, 4, nullptr);
        REQUIRE(ended_by(nmbd) == 0);
        return rc;
    });
    ASSERT_TRUE(r.exited) << "the call did not end";
    EXPECT_EQ(r.value, 0);
}

TEST_F(ServiceReloadSandbox, FtpRunsNothingWhileSwitchedOff) {
    for (const char *setting : {"", "runftpd=no\n", "runftpd=yes\n"}) {
        sb().write("/etc/kestinfo.conf", setting);
        auto r = sb().call([] {
            Daemon ftpd = named_process("ftpd"), sftpd = named_process("sftpd");
            const int reload = KLIBNetService(0x10, 4, nullptr);
            const int start = KLIBNetService(0x10, 2, nullptr);
            const bool on = KESTServiceFtpdIsEnabled() == 1;
            REQUIRE(ended_by(ftpd) == (on ? SIGHUP : 0));
            REQUIRE(ended_by(sftpd) == 0);
            return (reload == 0x8 ? 1 : 0) + (start == 0x8 ? 2 : 0);
        });
        ASSERT_TRUE(r.exited) << "the call did not end";
        const bool on = std::string(setting) == "runftpd=yes\n";
        EXPECT_EQ(r.value, on ? 3 : 0) << setting;
        EXPECT_EQ(rc_order(), on ? Lines{"S99ftpd.sh start"} : Lines{}) << setting;
    }
}

TEST_F(ServiceReloadSandbox, FtpRestartStopsFtpdAndLeavesSftpd) {
    sb().write("/etc/kestinfo.conf", "runftpd=yes\n");
    auto r = sb().call([] {
        Daemon ftpd = named_process("ftpd"), sftpd = named_process("sftpd");
        REQUIRE(KESTServiceFtpdIsRunning() == 1);
        const int rc = KLIBNetService(0x10, 3, nullptr);
        REQUIRE(ended_by(ftpd) == SIGTERM);
        REQUIRE(ended_by(sftpd) == 0);
        return rc;
    });
    ASSERT_TRUE(r.exited) << "the call did not end";
    EXPECT_EQ(r.value, 0x8);
    EXPECT_EQ(rc_order(), Lines{"S99ftpd.sh start"});
}

TEST_F(ServiceReloadSandbox, NfsReloadExportsOnlyWhileNfsdRuns) {
    sb().standin("/usr/sbin/exportfs");
    struct Case {
        const char *listing;
        int ps_exit;
        int handled;
        std::size_t exports;
    } cases[] = {
        {"  PID USER       VSZ STAT COMMAND\n    1 root      1000 S    init\n", 0, 0x40000, 0},
        // No listing: the reload is neither done nor reported done.
        {"  PID USER       VSZ STAT COMMAND\n  812 root         0 SW   [nfsd]\n", 1, 0, 0},
        {"  PID USER       VSZ STAT COMMAND\n  812 root         0 SW   [nfsd]\n", 0, 0x40000, 1},
    };
    for (const Case &c : cases) {
        StandIn ps;
        ps.out = c.listing;
        ps.exit_code = c.ps_exit;
        sb().standin("/bin/ps", ps);
        auto r = sb().call([] { return KLIBNetService(0x8000, 4, nullptr); });
        EXPECT_EQ(r.value, c.handled);
        auto calls = sb().calls("/usr/sbin/exportfs");
        ASSERT_EQ(calls.size(), c.exports);
        if (c.exports) {
            EXPECT_EQ(calls[0].argv, (Lines{"/usr/sbin/exportfs", "-ar"}));
        }
    }
}

TEST_F(ServiceReloadSandbox, ShareServicesReloadNeedsAnAfpTransport) {
    sb().standin("/usr/kest/bin/kestsshdutils");
    sb().standin("/bin/ps", StandIn{0, "  PID USER COMMAND\n", "", false, ""});
    sb().write("/etc/kestinfo.conf", "runsamba=no\nrunafp=yes\n");
    for (const char *conf : {"- -notcp -noddp\n", "- -tcp -noddp\n"}) {
        sb().write("/usr/kest/etc/afpd.conf", conf);
        auto r = sb().call([] {
            Daemon afpd = named_process("afpd"), papd = named_process("papd");
            write_pid("/var/run/afpd.pid", std::to_string(afpd.pid()) + "\n");
            const int rc = KESTServiceShareServicesReload();
            ended_by(afpd);
            ended_by(papd);
            return rc;
        });
        ASSERT_TRUE(r.exited) << "the call did not end";
        const bool tcp = std::string(conf) == "- -tcp -noddp\n";
        // NFS (not running) and SFTP (through the SSH daemon's tool) answer too.
        EXPECT_EQ(r.value, (tcp ? 0x1 : 0) | 0x40000 | 0x10000000) << conf;
    }
    EXPECT_EQ(sb().calls("/usr/kest/bin/kestsshdutils").size(), 2u);
}

}  // namespace
