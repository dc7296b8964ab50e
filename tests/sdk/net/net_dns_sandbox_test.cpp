// Name servers: staged numeric addresses applied to /etc/resolv.conf by the
// DNS mode, with the real diff and cp, the DDNS daemon told and the relay
// service reloaded; a failure puts the previous file back.
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "kestcore.h"
#include "kestnet.h"
#include "kestrewrite.hpp"
#include "kestrun.hpp"
#include "named_process.hpp"
#include "killpoint.hpp"
#include "sandbox_fixture.hpp"

using kest::appliance::RunResult;
using kest::appliance::SandboxTest;
using kest::appliance::StandIn;
using kest::test::NamedProcess;
using kest::test::Posing;

namespace {

constexpr char kRelay[] = "/usr/kest/etc/rc.d/S13kestrelayd.sh";
// resolv.conf starts with this content, one nameserver line with a tab before the address, the
// same form the library writes.
constexpr char kOld[] = "nameserver\t198.51.100.1\n";
// The ps header and init are always listed. ps_lists() appends further lines after them.
constexpr char kPsHead[] = "  PID TTY      STAT   TIME COMMAND\n    1 ?        S      0:00 init\n";

// A list of the given items for KESTNetDNSListSet.
int list_set(const std::vector<const char *> &items) {
    // The list is freed whatever KESTNetDNSListSet returned, so each call cleans up after itself.
    KLIB_SZ_LIST *l = KLIBCSzListAlloc(512);
    for (const char *i : items) KLIBCSzListPush(&l, i);
    const int rc = KESTNetDNSListSet(l);
    KLIBCSzListFree(l);
    return rc;
}

// Writes the PID in decimal followed by a newline, as a daemon's pid file. It returns false if the
// open, the write or the close fails.
bool write_pid(const char *path, pid_t pid) {
    FILE *f = std::fopen(path, "w");
    return f && std::fprintf(f, "%d\n", pid) > 0 && std::fclose(f) == 0;
}

// True only if the child was ended by SIGHUP, the signal the test expects the library to send each
// daemon.
bool hung_up(kest::Child &c) {
    const kest::Result r = c.wait();
    return r.signaled() && r.signal() == SIGHUP;
}

}  // namespace

class NetDnsSandbox : public SandboxTest {
protected:
    // Every test starts in auto DNS mode with kOld as resolv.conf, a recording relay script, and a
    // ps that lists only init.
    void prepare_sandbox() override {
        sb().write("/etc/kestinfo.conf", "dns_mode=\"auto\"\n");
        sb().write("/etc/resolv.conf", kOld);
        sb().mkdir("/var/run");
        sb().standin(kRelay);
        ps_lists("");
    }
    // What /bin/ps lists besides init.
    void ps_lists(const std::string &lines) {
        sb().write("/tmp/ps.out", kPsHead + lines);
        StandIn ps;
        ps.script = "cat /tmp/ps.out";
        sb().standin("/bin/ps", ps);
    }
    std::string info() { return sb().read("/etc/kestinfo.conf"); }
};

// Each list contains something other than a numeric address (a name, an empty item, or an address
// with a line break and a second nameserver line), or is empty. Each must fail with 0x0D00 and
// change nothing.
TEST_F(NetDnsSandbox, WhatIsNotANumericAddressChangesNothing) {
    const std::vector<std::vector<const char *>> lists = {
        {"dns.example"}, {"192.0.2.1", ""}, {"192.0.2.1", "ns.example"}, {"192.0.2.1\nnameserver 6.6.6.6"}, {}};
    for (const auto &items : lists) {
        RunResult r = sb().call([&items] {
            KLIBCErrorSet(0);
            return list_set(items) == -1 && KLIBCErrorGet() == 0x0D00 ? 0 : 1;
        });
        EXPECT_EQ(r.value, 0) << items.size();
    }
    RunResult one = sb().call([] {
        KLIBCErrorSet(0);
        REQUIRE(KESTNetDNSSet("dns.example") == -1 && KLIBCErrorGet() == 0x0D00);
        // Empty and null arguments are refused too.
        REQUIRE(KESTNetDNSSet("") == -1 && KESTNetDNSSet(nullptr) == -1 && KESTNetDNSListSet(nullptr) == -1);
        KLIBCErrorSet(0);
        // dhcp is not an accepted mode. A null mode logs the failed check's text, which is counted
        // once below.
        REQUIRE(KESTNetDNSModeSet("dhcp") == -1 && KLIBCErrorGet() == 0x0D00);
        REQUIRE(KESTNetDNSModeSet(nullptr) == -1);
        return 0;
    });
    EXPECT_EQ(one.value, 0);
    // All the refusals left resolv.conf, the mode and the relay service untouched.
    EXPECT_EQ(sb().read("/etc/resolv.conf"), kOld);
    EXPECT_FALSE(sb().exists("/etc/resolv.conf.static"));
    EXPECT_EQ(info(), "dns_mode=\"auto\"\n");
    EXPECT_TRUE(sb().calls(kRelay).empty());
    EXPECT_EQ(kest::appliance::log_matching(sb(), "((void *)0) != szMode").size(), 1u);
}

TEST_F(NetDnsSandbox, AListBecomesResolvConfAndTheDaemonsAreTold) {
    // The ps text names a ddnsd, but the process that must receive the signal is the one found
    // through the pid files.
    ps_lists("  412 ?        S      0:00 /usr/kest/sbin/ddnsd -c /etc/ddns.conf\n");
    RunResult r = sb().call([] {
        ::umask(077);
        // sleep processes stand in for the two daemons. Their PIDs go into the pid files, and each
        // one must end by SIGHUP.
        kest::Child heartbeat = kest::spawn(kest::Argv{{"/bin/sleep", "30"}});
        // Known by its command name, as the kernel gives it, not by ps text.
        REQUIRE(::mkdir("/tmp/bin", 0755) == 0 && ::symlink("/bin/sleep", "/tmp/bin/ddnsd") == 0);
        kest::Child ddnsd = kest::spawn(kest::Argv{{"/tmp/bin/ddnsd", "30"}});
        REQUIRE(write_pid("/var/run/heartbeatd.pid", heartbeat.pid()));
        REQUIRE(write_pid("/var/run/ddnsd.pid", ddnsd.pid()));
        // One IPv4 and one IPv6 server are given, and both are written in the order given.
        REQUIRE(list_set({"192.0.2.53", "2001:db8::53"}) == 0);
        REQUIRE(hung_up(heartbeat) && hung_up(ddnsd));
        return 0;
    });
    ASSERT_TRUE(r.exited) << r.err;
    EXPECT_EQ(r.value, 0);
    EXPECT_EQ(sb().read("/etc/resolv.conf"), "nameserver\t192.0.2.53\nnameserver\t2001:db8::53\n");
    EXPECT_EQ(sb().lstat("/etc/resolv.conf").st_mode & 07777, 0644u);
    // Applying a list switches the mode to static, and neither the staged file nor the update file
    // is left behind.
    EXPECT_EQ(info(), "dns_mode=\"static\"\n");
    EXPECT_FALSE(sb().exists("/etc/resolv.conf.static"));
    EXPECT_FALSE(sb().exists("/etc/resolv.conf.update"));
    const auto relay = sb().calls(kRelay);
    ASSERT_EQ(relay.size(), 1u);
    // The relay is reloaded through its script with the argument hup.
    EXPECT_EQ(relay[0].argv, (std::vector<std::string>{kRelay, "hup"}));

    // The same servers again: nothing to replace, nobody told.
    RunResult again = sb().call([] { return list_set({"192.0.2.53", "2001:db8::53"}); });
    EXPECT_EQ(again.value, 0);
    EXPECT_EQ(sb().calls(kRelay).size(), 1u);
    EXPECT_EQ(sb().read("/etc/resolv.conf"), "nameserver\t192.0.2.53\nnameserver\t2001:db8::53\n");
    EXPECT_FALSE(sb().exists("/etc/resolv.conf.static"));
}

// In auto mode the name servers come only from a DHCP client that is actually running.
TEST_F(NetDnsSandbox, AutoTakesTheRunningDhcpClientsServersOnly) {
    // Neither PPPoE nor a DHCP client: nothing changes.
    EXPECT_EQ(sb().call([] { return KESTNetDNSUpdate(); }).value, 0);
    EXPECT_EQ(sb().read("/etc/resolv.conf"), kOld);
    // A stale file of a client that is gone is removed.
    sb().write("/etc/dhcpc/resolv.conf", "nameserver\t203.0.113.1\n");
    // Switching the mode to auto runs the same update, which removes the stale client file.
    EXPECT_EQ(sb().call([] { return KESTNetDNSModeSet("auto"); }).value, 0);
    EXPECT_EQ(sb().read("/etc/resolv.conf"), kOld);
    EXPECT_FALSE(sb().exists("/etc/dhcpc/resolv.conf"));
    // A running one's is taken.
    sb().write("/etc/dhcpc/resolv.conf", "nameserver\t203.0.113.1\n");
    EXPECT_EQ(sb().call([] {
                  // A process whose command name is dhcpcd counts as a running client, so its
                  // resolv.conf is copied in and the relay is reloaded once.
                  NamedProcess client("dhcpcd", Posing::kLink, false);
                  return client.running() ? KESTNetDNSUpdate() : -99;
              }).value,
              0);
    EXPECT_EQ(sb().read("/etc/resolv.conf"), "nameserver\t203.0.113.1\n");
    EXPECT_TRUE(sb().calls(kRelay).size() == 1u);
    EXPECT_TRUE(sb().calls("/bin/cp").empty());
}

// Another local user's process that looks like the DHCP client is none: its
// file is not taken as the name servers' source (and, the client being
// gone, goes as stale).
TEST_F(NetDnsSandbox, AUsersProcessPosingAsTheDhcpClientIsNone) {
    // A process looks like the DHCP client in one of two ways: its argv[0] is the client's path,
    // or it runs through a link named dhcpcd.
    const struct Case {
        const char *what;
        const char *name;
        Posing how;
    } posers[] = {
        {"argv[0] /sbin/dhcpcd", "/sbin/dhcpcd", Posing::kArgv0},
        {"run through a link named dhcpcd", "dhcpcd", Posing::kLink},
    };
    StandIn live;
    // The live ps script reports the real processes, so each poser shows up in the ps text as
    // well.
    live.script = kest::test::kLivePsScript;
    sb().standin("/bin/ps", live);
    for (const Case &c : posers) {
        SCOPED_TRACE(c.what);
        sb().write("/etc/dhcpc/resolv.conf", "nameserver\t203.0.113.66\n");
        // Each poser must be passed over: its file is not taken but removed as stale, and the
        // relay is not reloaded.
        const RunResult r = sb().call([&] {
            NamedProcess poser(c.name, c.how, true);
            return poser.running() ? KESTNetDNSUpdate() : -99;
        });
        ASSERT_TRUE(r.exited) << r.err;
        EXPECT_EQ(r.value, 0);
        EXPECT_EQ(sb().read("/etc/resolv.conf"), kOld);
        EXPECT_FALSE(sb().exists("/etc/dhcpc/resolv.conf"));
        EXPECT_TRUE(sb().calls(kRelay).empty());
    }
}

TEST_F(NetDnsSandbox, AFailingCopyLeavesThePreviousFile) {
    // The new file fails before its rename, or its rename may not last.
    const struct {
        const char *what;
        kest::RewriteStep step;
    } cases[] = {{"write", kest::RewriteStep::kSync}, {"directory sync", kest::RewriteStep::kDirSync}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        sb().write("/etc/resolv.conf", kOld);
        sb().write("/etc/resolv.conf.static", "nameserver\t192.0.2.53\n");
        sb().write("/etc/kestinfo.conf", "dns_mode=\"static\"\n");
        RunResult r = sb().call([step = c.step] {
            // The hook fails only the chosen step and lets every other step succeed.
            kest::test::set_rewrite_hook([step](kest::RewriteStep at, const char *) { return at == step ? EIO : 0; });
            KLIBCErrorSet(0);
            const int rc = KESTNetDNSUpdate();
            // The return value and code are printed so that a mismatch shows in r.out, not only in
            // r.value.
            std::printf("%d %04X", rc, static_cast<unsigned>(KLIBCErrorGet()));
            return rc == -1 && KLIBCErrorGet() == 0x3B00 ? 0 : 1;
        });
        EXPECT_EQ(r.out, "-1 3B00");
        ASSERT_TRUE(r.exited) << r.err;
        EXPECT_EQ(r.value, 0);
        // In both cases the previous file is kept, the update and staged files are removed, and
        // the relay is not reloaded.
        EXPECT_EQ(sb().read("/etc/resolv.conf"), kOld);
        EXPECT_FALSE(sb().exists("/etc/resolv.conf.update"));
        EXPECT_FALSE(sb().exists("/etc/resolv.conf.static"));
        EXPECT_TRUE(sb().calls(kRelay).empty());
    }
    // One copy failure is logged for each case.
    EXPECT_EQ(kest::appliance::log_matching(sb(), "copy /etc/resolv.conf form /etc/resolv.conf.static failed").size(), 2u);
    // No file named resolv.conf.<anything> is left behind in /etc.
    for (const std::string &name : sb().list("/etc")) EXPECT_FALSE(name.starts_with("resolv.conf.")) << name;
}

// Killed before each of its writes, renames and syncs, the update leaves
// a whole resolv.conf, old or new, and the next update makes it new.
TEST_F(NetDnsSandbox, KilledAtEveryWriteResolvConfIsWhole) {
    static constexpr char kNew[] = "nameserver\t192.0.2.53\n";
    const auto staged = [this] {
        sb().write("/etc/resolv.conf", kOld);
        sb().write("/etc/resolv.conf.static", kNew);
        sb().write("/etc/kestinfo.conf", "dns_mode=\"static\"\n");
    };
    // For each kill point k, the first callback arms the point and reports whether the update was
    // killed there. The second checks what that kill left and then runs a full update. The number
    // of points reached must be more than one.
    const int points = kest::test::each_kill_point(
        [&](int k) {
            staged();
            RunResult r = sb().call([k] {
                kest_killpoint_arm(k);
                return KESTNetDNSUpdate();
            });
            // A SIGKILL means the armed point was reached. Otherwise the update must have run to
            // the end with 0.
            if (r.signal == SIGKILL) return true;
            EXPECT_TRUE(r.exited && r.value == 0) << k << " " << r.err;
            return false;
        },
        [&](int k) {
            ASSERT_TRUE(sb().exists("/etc/resolv.conf")) << "killed at " << k;
            const std::string now = sb().read("/etc/resolv.conf");
            EXPECT_TRUE(now == kOld || now == kNew) << "killed at " << k << ": " << now;
            // The staged file is written again because the killed run may already have consumed
            // it.
            sb().write("/etc/resolv.conf.static", kNew);
            EXPECT_EQ(sb().call([] { return KESTNetDNSUpdate(); }).value, 0) << k;
            EXPECT_EQ(sb().read("/etc/resolv.conf"), kNew) << k;
            EXPECT_FALSE(sb().exists("/etc/resolv.conf.update")) << k;
        });
    EXPECT_GT(points, 1);
    // After the last point, resolv.conf holds the new servers.
    EXPECT_EQ(sb().read("/etc/resolv.conf"), kNew);
}

TEST_F(NetDnsSandbox, AHeldHostLockFailsAndKeepsTheFile) {
    RunResult r = sb().call([] {
        // Another process holds the host lock, and says so once it does.
        int held[2];
        // The parent closes its write end, so the read sees end of file, rather than blocking, if
        // the holder exits without taking the lock.
        REQUIRE(::pipe2(held, O_CLOEXEC) == 0);
        kest::Child holder = kest::spawn(kest::Call{[&held] {
            if (KLIBCFileLock(KLIB_LOCK_HOST | 2, 0) != 0) return 1;
            if (::write(held[1], "x", 1) != 1) return 1;
            ::pause();
            return 0;
        }});
        ::close(held[1]);
        char c;
        const bool holding = ::read(held[0], &c, 1) == 1;
        ::close(held[0]);
        REQUIRE(holding);
        // The set must fail while the lock is held. The holder is killed only afterwards, so the
        // lock is held for the whole call.
        const int rc = KESTNetDNSSet("192.0.2.53");
        holder.kill(SIGKILL);
        return rc == -1 ? 0 : 1;
    });
    ASSERT_TRUE(r.exited) << r.err;
    EXPECT_EQ(r.value, 0);
    EXPECT_EQ(sb().read("/etc/resolv.conf"), kOld);
    EXPECT_FALSE(sb().exists("/etc/resolv.conf.static"));
    // The lock failure is logged once, together with its code.
    EXPECT_EQ(kest::appliance::log_matching(sb(), "KLIBCFileLock failed.[0x0400").size(), 1u);
}

TEST_F(NetDnsSandbox, WithoutAProcessListingTheDhcpClientsFileStays) {
    // Whether the client runs cannot be told: its file is neither taken nor
    // removed as stale.
    sb().write("/etc/dhcpc/resolv.conf", "nameserver\t203.0.113.1\n");
    // A ps that exits 1 with an error message cannot say whether the client is running.
    StandIn failing;
    failing.exit_code = 1;
    failing.err = "error: unsupported SysV option\n";
    sb().standin("/bin/ps", failing);
    RunResult r = sb().call([] {
        REQUIRE(kest::test::lose_process_listing());
        KLIBCErrorSet(0);
        // Without any process listing, the update fails with 0x0A00 instead of guessing the
        // client's state.
        REQUIRE(KESTNetDNSUpdate() == -1 && KLIBCErrorGet() == 0x0A00);
        return 0;
    });
    ASSERT_TRUE(r.exited) << r.err;
    EXPECT_EQ(r.value, 0);
    // The client's file is neither taken nor removed, resolv.conf keeps kOld, and the relay is not
    // reloaded.
    EXPECT_EQ(sb().read("/etc/dhcpc/resolv.conf"), "nameserver\t203.0.113.1\n");
    EXPECT_EQ(sb().read("/etc/resolv.conf"), kOld);
    EXPECT_TRUE(sb().calls(kRelay).empty());
}
