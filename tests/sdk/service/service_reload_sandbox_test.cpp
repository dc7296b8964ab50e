// Reloads and restarts that signal daemons: the pid files and process names
// they go by, and the conditions that keep them from running at all.
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "kestcore.h"
#include "kestservice.h"
#include "../servicectl/service_fixture.hpp"
#include "named_process.hpp"

namespace {

using kest::appliance::StandIn;
using Lines = std::vector<std::string>;
using kest::test::NamedProcess;
using kest::test::Posing;

// The tests use named_process, ended_by, rc_order and Daemon from the servicectl fixture
// unchanged.
class ServiceReloadSandbox : public ServiceSandbox {};

// Writes text as the whole pid file, replacing what was there.
void write_pid(const char *path, const std::string &text) {
    FILE *f = std::fopen(path, "w");
    std::fputs(text.c_str(), f);
    std::fclose(f);
}

// Only a pid file naming the daemon leads to SIGHUP: "-1" and "0", which kill() would take as
// every process or the caller's group, signal nothing and give result 0, and the bystander is
// never signalled. The result bits are not the mask bits, as 0x8 giving 0x4000 shows.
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
            // Removed so the next case starts without these pid files.
            for (const char *path : c.pid_files) ::unlink(path);
            return rc;
        });
        ASSERT_TRUE(r.exited) << "the call did not end";
        EXPECT_EQ(static_cast<unsigned>(r.value), c.result) << std::hex << c.mask << " " << (c.content ? c.content : "");
    }
    // None of these signals ran an rc script.
    EXPECT_TRUE(rc_order().empty());
}

// With runsamba=no nmbd is left alone even though its pid file is right, and the call reports
// nothing done.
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

// Only runftpd=yes counts as on; an empty file counts as off. When on, both calls return 0x8, ftpd
// alone gets SIGHUP, and one rc start script runs in all.
TEST_F(ServiceReloadSandbox, FtpRunsNothingWhileSwitchedOff) {
    for (const char *setting : {"", "runftpd=no\n", "runftpd=yes\n"}) {
        sb().write("/etc/kestinfo.conf", setting);
        auto r = sb().call([] {
            Daemon ftpd = named_process("ftpd"), sftpd = named_process("sftpd");
            const int reload = KLIBNetService(0x10, 4, nullptr);
            const int start = KLIBNetService(0x10, 2, nullptr);
            // The library is asked too, so the sandboxed side and the expectation outside agree on
            // the setting.
            const bool on = KESTServiceFtpdIsEnabled() == 1;
            REQUIRE(ended_by(ftpd) == (on ? SIGHUP : 0));
            REQUIRE(ended_by(sftpd) == 0);
            // Packs the two results into one value: 1 for the first call's 0x8, 2 for the
            // second's.
            return (reload == 0x8 ? 1 : 0) + (start == 0x8 ? 2 : 0);
        });
        ASSERT_TRUE(r.exited) << "the call did not end";
        const bool on = std::string(setting) == "runftpd=yes\n";
        EXPECT_EQ(r.value, on ? 3 : 0) << setting;
        EXPECT_EQ(rc_order(), on ? Lines{"S99ftpd.sh start"} : Lines{}) << setting;
    }
}

// ftpd is ended with SIGTERM and the rc start script runs once, while sftpd is left running; the
// call returns 0x8.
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

// Only a root-owned nfsd leads to exportfs -ar; user processes posing as nfsd by argv[0] or by
// name are not taken for it, yet still give 0x40000 like no nfsd at all.
TEST_F(ServiceReloadSandbox, NfsReloadExportsOnlyWhileNfsdRuns) {
    sb().standin("/usr/sbin/exportfs");
    // Listed as the appliance's ps lists them: a user's process can read
    // "[nfsd]" there as well as the server's threads.
    StandIn live;
    live.script = kest::test::kLivePsScript;
    sb().standin("/bin/ps", live);
    enum class Nfsd { kNone, kRoots, kUnlisted, kUsersArgv0, kUsersLink };
    struct Case {
        const char *what;
        Nfsd nfsd;
        int handled;
        std::size_t exports;
    } cases[] = {
        {"no nfsd", Nfsd::kNone, 0x40000, 0},
        // No listing: the reload is neither done nor reported done.
        {"no process listing", Nfsd::kUnlisted, 0, 0},
        {"a user's process with argv[0] [nfsd]", Nfsd::kUsersArgv0, 0x40000, 0},
        {"a user's process named nfsd", Nfsd::kUsersLink, 0x40000, 0},
        {"root's nfsd", Nfsd::kRoots, 0x40000, 1},
    };
    // sb().calls keeps every exportfs call across cases, so before holds the count seen up to the
    // previous case.
    std::size_t before = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        auto r = sb().call([&c] {
            std::optional<NamedProcess> nfsd;
            if (c.nfsd == Nfsd::kRoots) nfsd.emplace("nfsd", Posing::kLink, false);
            if (c.nfsd == Nfsd::kUsersArgv0) nfsd.emplace("[nfsd]", Posing::kArgv0, true);
            if (c.nfsd == Nfsd::kUsersLink) nfsd.emplace("nfsd", Posing::kLink, true);
            // -99 and -98 mark a setup that failed, values distinct from every expected result.
            if (nfsd && !nfsd->running()) return -99;
            if (c.nfsd == Nfsd::kUnlisted && !kest::test::lose_process_listing()) return -98;
            return KLIBNetService(0x8000, 4, nullptr);
        });
        EXPECT_EQ(r.value, c.handled);
        auto calls = sb().calls("/usr/sbin/exportfs");
        ASSERT_EQ(calls.size() - before, c.exports);
        if (c.exports) {
            EXPECT_EQ(calls.back().argv, (Lines{"/usr/sbin/exportfs", "-ar"}));
        }
        before = calls.size();
    }
}

// ps lists no processes, so nfsd counts as not running. The afpd.conf line decides whether bit 0x1
// is set: only the -tcp one sets it.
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
            // What ended afpd and papd is not checked here.
            ended_by(afpd);
            ended_by(papd);
            return rc;
        });
        ASSERT_TRUE(r.exited) << "the call did not end";
        const bool tcp = std::string(conf) == "- -tcp -noddp\n";
        // NFS (not running) and SFTP (through the SSH daemon's tool) answer too.
        EXPECT_EQ(r.value, (tcp ? 0x1 : 0) | 0x40000 | 0x10000000) << conf;
    }
    // The SSH daemon's tool runs once per reload, twice over both configurations.
    EXPECT_EQ(sb().calls("/usr/kest/bin/kestsshdutils").size(), 2u);
}

}  // namespace
