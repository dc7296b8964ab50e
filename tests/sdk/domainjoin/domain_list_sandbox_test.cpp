// Domain account lists: freshness, the builder's queries in their order
// (scripted stand-ins for Samba's tools), the list's replacement and the
// database rebuild, one builder at a time.
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "domain/domain_internal.h"
#include "domain_fixture.hpp"
#include "kestdomain.h"
#include "kestuser.h"

using kest::appliance::StandIn;
using Args = std::vector<std::string>;

namespace {

constexpr char kNet[] = "/usr/kest/bin/net";
constexpr char kWbinfo[] = "/usr/kest/bin/wbinfo";
// The user-list builder's pid file and lock; builder_done waits until both show that no builder
// runs.
constexpr char kUserPid[] = "/tmp/domain_user.pid";
constexpr char kUserLock[] = "/tmp/lock/lock_domain_user";

// The time fixed_now returns; tests install fixed_now as domain_clock so that age checks compare
// against seconds they choose.
std::time_t g_now = 0;
std::time_t fixed_now() { return g_now; }

// The winbind account is CORP\admin with a password no argument may show.
constexpr char kAccountLine[] = "case \"$1\" in getauthuser) printf 'CORP\\\\admin%%s3cret\\n'; exit 0;; esac\n";

}  // namespace

class DomainListSandbox : public DomainAccountsSandbox {
protected:
    // Waits for the detached builder to finish: its lock is free (the
    // builder holds it from before the call returns until it ends) and its
    // pid file gone.
    bool builder_done() {
        // Polls inside the sandbox every 100 ms, up to about 15 seconds. A missing lock file
        // counts as free, and the non-blocking flock succeeds only when no builder holds the lock;
        // closing the fd drops the lock taken just to test it.
        auto r = sb().call([] {
            for (int i = 0; i < 150; ++i) {
                const int fd = ::open(kUserLock, O_RDONLY);
                const bool free = fd < 0 || ::flock(fd, LOCK_EX | LOCK_NB) == 0;
                if (fd >= 0) ::close(fd);
                if (free && ::access(kUserPid, F_OK) != 0) return 0;
                ::usleep(100000);
            }
            // On timeout the call returns 1, which makes builder_done false.
            return 1;
        });
        return r.exited && r.value == 0;
    }

    // Starts a user-list builder with these tools and waits for it.
    void build(const std::string &smb, const std::string &net_script, int wbinfo_exit = 1,
               const std::string &wbinfo_out = "") {
        sb().write("/usr/kest/etc/smb.conf", smb);
        StandIn net;
        net.record_stdin = true;
        net.script = kAccountLine + net_script;
        sb().standin(kNet, net);
        StandIn wb;
        wb.exit_code = wbinfo_exit;
        wb.out = wbinfo_out;
        sb().standin(kWbinfo, wb);
        auto r = sb().call([] { return KESTWinGetDomainUG(0); });
        ASSERT_TRUE(r.exited && r.value == 0) << r.value;
        ASSERT_TRUE(builder_done());
    }

    // Returns each net call's arguments without argv[0]. A call with -U must have read the
    // password on its input and any other call nothing; the password may appear in no argument and
    // no log.
    std::vector<Args> net_argv() {
        std::vector<Args> out;
        for (auto &c : sb().calls(kNet)) {
            Args a(c.argv.begin() + 1, c.argv.end());
            out.push_back(a);
            const bool asks = std::find(a.begin(), a.end(), "-U") != a.end();
            EXPECT_EQ(c.input, asks ? "s3cret\n" : "") << a[0];
            for (const std::string &s : a) EXPECT_EQ(s.find("s3cret"), std::string::npos);
        }
        EXPECT_TRUE(log_matching(sb(), "s3cret").empty());
        return out;
    }
};

// The list is dated 1000000; at 1000300, 300 seconds later, it is still fresh, and at 1000301 it
// has expired. A null or missing path also counts as expired.
TEST_F(DomainListSandbox, ListAgeAndExpiryRecords) {
    sb().write(KEST_DOMAIN_USER_LIST, "CORP\\bob:1\n");
    auto r = sb().call([] {
        kest::sdk::domain::domain_clock = fixed_now;
        struct timeval tv[2] = {{1000000, 0}, {1000000, 0}};
        REQUIRE(::utimes(KEST_DOMAIN_USER_LIST, tv) == 0);
        g_now = 1000300;
        REQUIRE(KESTWinDomainUGIsExpired(KEST_DOMAIN_USER_LIST) == 0);
        g_now = 1000301;
        REQUIRE(KESTWinDomainUGIsExpired(KEST_DOMAIN_USER_LIST) == 1);
        REQUIRE(KESTWinDomainUGIsExpired(nullptr) == 1);
        REQUIRE(KESTWinDomainUGIsExpired("/nonexistent") == 1);

        KLIB_BDB *db = KLIBCBdbOpen("/tmp/expire.db", O_RDWR | O_CREAT, 0);
        REQUIRE(db != nullptr);
        REQUIRE(KESTWinBdbIsNeedToRebuild(db) == 1);  // never dated
        const int32_t stamp = 1000000;
        // 17 is the key's length without its terminator; the stamp holds the same 1000000, so the
        // same 300-second edge applies to the database.
        REQUIRE(KLIBCBdbSet(db, "#KEST@EXPIRE@TIME", 17, &stamp, sizeof stamp) == 0);
        g_now = 1000300;
        REQUIRE(KESTWinBdbIsNeedToRebuild(db) == 0);
        g_now = 1000301;
        REQUIRE(KESTWinBdbIsNeedToRebuild(db) == 1);
        void *v = nullptr;
        // The stored stamp comes back as the same four bytes and must be freed through
        // KLIBCBdbFree.
        REQUIRE(KESTWinBdbExpireTimeGet(db, &v) == 0 && std::memcmp(v, &stamp, 4) == 0);
        KLIBCBdbFree(v);
        KLIBCBdbClose(db);
        // A null database answers 0 and sets INVALID_ARG, unlike a null path, which answered 1.
        REQUIRE(KESTWinBdbIsNeedToRebuild(nullptr) == 0 && KLIBCErrorGet() == KLIB_ERR_INVALID_ARG);
        return 0;
    });
    EXPECT_TRUE(r.exited && r.value == 0) << r.value;
}

TEST_F(DomainListSandbox, AdsWithAPasswordServer) {
    // With "dc1.corp,*,dc2.corp", dc1.corp is tried and fails, "*" is skipped and dc2.corp
    // answers; $4 is the host after -S and $6 the user after -U, since $1 is "ads".
    build("[global]\nsecurity = ads\nrealm = CORP.EXAMPLE\nworkgroup = CORP\npassword server = dc1.corp,*,dc2.corp\n",
          "[ \"$4\" = dc2.corp ] && [ \"$6\" = admin ] && { printf '%s\\n' 'CORP\\bob:1'; exit 0; }; exit 1\n");
    EXPECT_EQ(net_argv(), (std::vector<Args>{{"getauthuser"},
                                             {"ads", "user", "-S", "dc1.corp", "-U", "admin"},
                                             {"ads", "user", "-S", "dc2.corp", "-U", "admin"}}));
    EXPECT_TRUE(sb().calls(kWbinfo).empty());
    EXPECT_EQ(sb().read(KEST_DOMAIN_USER_LIST), "CORP\\bob:1\n");
    // The builder rebuilt the user database from the new list.
    auto r = sb().call([] {
        KEST_USER_DB *db = KESTUserDBOpen();
        REQUIRE(db != nullptr);
        char stored[64] = "";
        // The upper-case name of 8 characters finds the entry and returns it as stored, so the
        // lookup ignores case.
        const int found = KESTUserDBCheckExists(db, "CORP\\BOB", 8, stored, sizeof stored);
        KESTUserDBClose(db);
        REQUIRE(found == 1 && std::strcmp(stored, "CORP\\bob") == 0);
        return 0;
    });
    EXPECT_TRUE(r.exited && r.value == 0) << r.value;
    EXPECT_FALSE(log_matching(sb(), "domain user starts building.").empty());
    // No ".tmp." file is left in the private directory after the list was replaced.
    for (const std::string &name : sb().list("/usr/kest/etc/private")) EXPECT_EQ(name.find(".tmp."), std::string::npos);
}

TEST_F(DomainListSandbox, AdsWithTheKdcList) {
    sb().write("/usr/kest/etc/private/kdc_ip", "10.0.0.7:88\n10.0.0.8:88\n");
    build("[global]\nsecurity = ads\nrealm = CORP.EXAMPLE\nworkgroup = CORP\n",
          "[ \"$4\" = 10.0.0.8 ] && [ \"$5\" = -P ] && { printf '%s\\n' 'CORP\\eve:2'; exit 0; }; exit 1\n");
    EXPECT_EQ(net_argv(), (std::vector<Args>{{"getauthuser"},
                                             {"ads", "user", "-U", "admin"},
                                             {"ads", "user", "-P"},
                                             {"getauthuser"},
                                             {"ads", "user", "-S", "10.0.0.7", "-U", "admin"},
                                             {"ads", "user", "-S", "10.0.0.8", "-U", "admin"},
                                             {"ads", "user", "-S", "10.0.0.7", "-P"},
                                             {"ads", "user", "-S", "10.0.0.8", "-P"}}));
    EXPECT_EQ(sb().read(KEST_DOMAIN_USER_LIST), "CORP\\eve:2\n");
}

TEST_F(DomainListSandbox, Nt4NamedServerFailsStraightToWbinfo) {
    sb().write("/usr/kest/etc/private/pdc_ip", "10.0.0.1:445\n");
    // The named server dc9 is tried with -U and -P even though a PDC is stored; when both fail,
    // the list comes from wbinfo for the workgroup.
    build("[global]\nsecurity = domain\nworkgroup = NT4\npassword server = dc9\n", "exit 1\n", 0, "NT4\\bob:x\n");
    EXPECT_EQ(net_argv(), (std::vector<Args>{{"getauthuser"},
                                             {"rpc", "user", "-S", "dc9", "-U", "admin"},
                                             {"rpc", "user", "-S", "dc9", "-P"}}));
    auto wb = sb().calls(kWbinfo);
    ASSERT_EQ(wb.size(), 1u);
    EXPECT_EQ(wb[0].argv, (Args{kWbinfo, "--domain=NT4", "-u"}));
    EXPECT_EQ(sb().read(KEST_DOMAIN_USER_LIST), "NT4\\bob:x\n");
    EXPECT_FALSE(log_matching(sb(), "get domain ug with method 2").empty());
}

TEST_F(DomainListSandbox, Nt4AnyServerAsksThePdc) {
    sb().write("/usr/kest/etc/private/pdc_ip", "10.0.0.1:445\n");
    // With "*" as the password server, the stored PDC is asked instead, its port dropped.
    build("[global]\nsecurity = domain\nworkgroup = NT4\npassword server = *\n",
          "[ \"$4\" = 10.0.0.1 ] && [ \"$5\" = -P ] && { printf '%s\\n' 'NT4\\ann:3'; exit 0; }; exit 1\n");
    EXPECT_EQ(net_argv(), (std::vector<Args>{{"getauthuser"},
                                             {"getauthuser"},
                                             {"rpc", "user", "-S", "10.0.0.1", "-U", "admin"},
                                             {"rpc", "user", "-S", "10.0.0.1", "-P"}}));
    EXPECT_TRUE(sb().calls(kWbinfo).empty());
    EXPECT_EQ(sb().read(KEST_DOMAIN_USER_LIST), "NT4\\ann:3\n");
}

TEST_F(DomainListSandbox, NoWorkingQueryKeepsTheOldList) {
    sb().write(KEST_DOMAIN_USER_LIST, "OLD\\x:1\n");
    // wbinfo exits 0 but prints nothing, which counts as a failed query, so the old list is kept.
    build("[global]\nsecurity = domain\nworkgroup = NT4\n", "exit 1\n", 0, "");  // wbinfo: exit 0, nothing
    EXPECT_EQ(sb().read(KEST_DOMAIN_USER_LIST), "OLD\\x:1\n");
    EXPECT_FALSE(log_matching(sb(), "get domain user or group fail, get empty list").empty());
    EXPECT_FALSE(log_matching(sb(), "query domain user/group fail using method=2").empty());
    for (const std::string &name : sb().list("/usr/kest/etc/private")) EXPECT_EQ(name.find(".tmp."), std::string::npos);
}

TEST_F(DomainListSandbox, QueryRunNeedsOutput) {
    sb().standin("/usr/kest/bin/quiet");
    StandIn talks;
    talks.out = "x\n";
    sb().standin("/usr/kest/bin/talks", talks);
    auto r = sb().call([] {
        const char *quiet[] = {"/usr/kest/bin/quiet", "ads", nullptr};
        // A tool that exits without printing anything counts as a failure; one that prints has its
        // output written to the file.
        REQUIRE(KESTWinDomainUGQueryRun(quiet, "/tmp/out") == -1);
        const char *talk[] = {"/usr/kest/bin/talks", nullptr};
        REQUIRE(KESTWinDomainUGQueryRun(talk, "/tmp/out") == 0);
        // Only the list types the builder knows are accepted; 2 is rejected with INVALID_ARG.
        REQUIRE(KESTWinGetDomainUG(2) == -1 && KLIBCErrorGet() == KLIB_ERR_INVALID_ARG);
        return 0;
    });
    EXPECT_TRUE(r.exited && r.value == 0) << r.value;
    EXPECT_EQ(sb().read("/tmp/out"), "x\n");
    EXPECT_EQ(log_matching(sb(), "get domain user or group fail, get empty list").size(), 1u);
    EXPECT_FALSE(log_matching(sb(), "bad parameter").empty());
}

TEST_F(DomainListSandbox, TwoCallsStartOneBuilder) {
    sb().write("/usr/kest/etc/smb.conf", "[global]\nsecurity = domain\nworkgroup = NT4\n");
    StandIn wb;
    wb.out = "NT4\\bob:x\n";
    sb().standin(kWbinfo, wb);
    StandIn net;
    net.exit_code = 1;
    sb().standin(kNet, net);
    // A planted pid file (a link) does not count and is not followed.
    sb().write("/etc/target", "keep\n");
    // The pid file is a symlink to a file outside /tmp; the builder must neither take it as a
    // running builder nor write through it.
    sb().symlink("/etc/target", kUserPid);
    auto r = sb().call([] {
        // Back to back calls: the second one finds the first builder running and starts none.
        REQUIRE(KESTWinGetDomainUG(0) == 0);
        REQUIRE(KESTWinGetDomainUG(0) == 0);
        return 0;
    });
    EXPECT_TRUE(r.exited && r.value == 0) << r.value;
    ASSERT_TRUE(builder_done());
    EXPECT_EQ(log_matching(sb(), "domain user starts building.").size(), 1u);
    EXPECT_EQ(sb().calls(kWbinfo).size(), 1u);
    EXPECT_EQ(sb().read("/etc/target"), "keep\n");
}

TEST_F(DomainListSandbox, WhatADeadBuilderLeftStopsNoRebuild) {
    sb().write("/usr/kest/etc/smb.conf", "[global]\nsecurity = domain\nworkgroup = NT4\n");
    StandIn wb;
    wb.out = "NT4\\bob:x\n";
    sb().standin(kWbinfo, wb);
    StandIn net;
    net.exit_code = 1;
    sb().standin(kNet, net);
    struct Case {
        const char *what;
        const char *text;
    };
    // Each as a kill leaves it: after the pid was written, before it was,
    // and once the pid was reused by another process.
    const Case cases[] = {{"a dead builder's pid", "99999\n"}, {"an empty file", ""}, {"a live process's pid", "1\n"}};
    std::size_t started = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Each case plants a regular pid file; every case still starts a builder, and the builder
        // removes the file when it ends.
        sb().write(kUserPid, c.text, 0644);
        auto r = sb().call([] { return KESTWinGetDomainUG(0); });
        EXPECT_TRUE(r.exited && r.value == 0) << r.value;
        ASSERT_TRUE(builder_done());
        EXPECT_EQ(log_matching(sb(), "domain user starts building.").size(), ++started);
        EXPECT_EQ(sb().calls(kWbinfo).size(), started);
        EXPECT_FALSE(sb().exists(kUserPid));
    }
}

TEST_F(DomainListSandbox, BuilderKilledBySigkillLetsTheNextOneStart) {
    sb().write("/usr/kest/etc/smb.conf", "[global]\nsecurity = domain\nworkgroup = NT4\n");
    StandIn net;
    net.exit_code = 1;
    sb().standin(kNet, net);
    StandIn slow;
    slow.script = "sleep 30";
    // wbinfo sleeps 30 seconds, so the builder is still running when it is killed.
    sb().standin(kWbinfo, slow);
    auto r = sb().call([] {
        REQUIRE(KESTWinGetDomainUG(0) == 0);
        // The pid file appears whole, naming the builder; it is killed there.
        int pid = 0;
        // Polls every 100 ms, up to about 10 seconds, until the pid file holds a pid.
        for (int i = 0; i < 100 && pid <= 0; ++i) {
            ::usleep(100000);
            pid = ::access(kUserPid, F_OK) == 0 ? KLIBCProcPidFileRead(kUserPid) : 0;
        }
        // pid 0 or 1 would mean no real builder was named.
        REQUIRE(pid > 1);
        REQUIRE(KESTWinGetDomainUG(0) == 0);  // still running: no second one
        REQUIRE(::kill(pid, SIGKILL) == 0);
        // Waits up to about 5 seconds; kill with signal 0 succeeds while the process still exists.
        for (int i = 0; i < 100 && ::kill(pid, 0) == 0; ++i) ::usleep(50000);
        return 0;
    });
    ASSERT_TRUE(r.exited && r.value == 0) << "check failed at line " << r.value;
    EXPECT_EQ(log_matching(sb(), "domain user starts building.").size(), 1u);
    // SIGKILL gives the builder no chance to remove its pid file, so the next call must treat it
    // as stale.
    EXPECT_TRUE(sb().exists(kUserPid));  // what the kill left
    StandIn wb;
    wb.out = "NT4\\bob:x\n";
    sb().standin(kWbinfo, wb);
    r = sb().call([] { return KESTWinGetDomainUG(0); });
    EXPECT_TRUE(r.exited && r.value == 0) << r.value;
    ASSERT_TRUE(builder_done());
    EXPECT_EQ(log_matching(sb(), "domain user starts building.").size(), 2u);
    EXPECT_FALSE(sb().exists(kUserPid));
}

TEST_F(DomainListSandbox, DomainRebuildOnlyWhenTheListChanged) {
    sb().write("/usr/kest/etc/smb.conf", "[global]\nsecurity = domain\nworkgroup = NT4\n");
    sb().write(KEST_DOMAIN_USER_LIST, "NT4\\bob:x\n");
    auto r = sb().call([] {
        // The list's age comes from a fixed clock, so a slow run neither
        // expires it nor lands its moved time on the stamped one.
        kest::sdk::domain::domain_clock = fixed_now;
        // The list is dated to g_now, so its age is 0.
        g_now = 1000000;
        struct timeval tv[2] = {{g_now, 0}, {g_now, 0}};
        REQUIRE(::utimes(KEST_DOMAIN_USER_LIST, tv) == 0);
        KEST_USER_DB *db = KESTUserDBOpen();  // stamps the list's time
        REQUIRE(db != nullptr);
        KESTUserDBClose(db);
        struct stat before {};
        // The file's inode shows whether a rebuild replaced the database file or left it alone.
        REQUIRE(::stat("/tmp/.db.user.name.3211", &before) == 0);
        REQUIRE(KESTUserDBDomainRebuild(0) == 0);  // fresh and unchanged
        struct stat after {};
        REQUIRE(::stat("/tmp/.db.user.name.3211", &after) == 0 && after.st_ino == before.st_ino);
        // 10 seconds older is still well inside the 300-second freshness, but the time now differs
        // from the stamped one, which alone forces the rebuild and a new file.
        tv[0].tv_sec = tv[1].tv_sec = g_now - 10;
        REQUIRE(::utimes(KEST_DOMAIN_USER_LIST, tv) == 0);
        REQUIRE(KESTUserDBDomainRebuild(0) == 1);
        REQUIRE(::stat("/tmp/.db.user.name.3211", &after) == 0 && after.st_ino != before.st_ino);
        return 0;
    });
    EXPECT_TRUE(r.exited && r.value == 0) << r.value;
}
