// The rest of the domain facts: the web file manager's share cache, the LDAP
// lookup, smb.conf membership, the kestinfo lock and the workgroup file.
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "kestcore.h"
#include "kestdomain.h"
#include "domain_fixture.hpp"
#include "sandbox_fixture.hpp"

using kest::appliance::StandIn;

namespace {

// kNet is the path at which the library runs net, and the tests place their replacement tools
// there.
constexpr char kNet[] = "/usr/kest/bin/net";
constexpr char kWorkgroupFile[] = "/usr/kest/etc/private/workgroup";

// Log texts are passed through unnumbered, and has_line compares each whole text against the
// expected line.
std::vector<std::string> logged(kest::appliance::Sandbox &sb) { return kest::appliance::unnumbered(sb.log_texts()); }

bool has_line(kest::appliance::Sandbox &sb, const std::string &line) {
    for (const std::string &t : logged(sb))
        if (t == line) return true;
    return false;
}

// all_lines brackets each line so that leading or trailing blanks show in failure messages.
std::string all_lines(kest::appliance::Sandbox &sb) {
    std::string s;
    for (const std::string &t : logged(sb)) s += "[" + t + "]\n";
    return s;
}

// DomainMoreSandbox adds nothing to DomainSandbox; it only gives the suite its name.
class DomainMoreSandbox : public DomainSandbox {};

TEST_F(DomainMoreSandbox, ShareCacheRemovesOnlyItsRegularFiles) {
    sb().mkdir("/tmp/webfm");
    sb().mkdir("/keep");
    sb().write("/keep/b.webfm.domain.validshare", "target\n");
    sb().write("/tmp/webfm/admin.webfm.domain.validshare", "1\n");
    sb().write("/tmp/webfm/webfm.domain.validshare.guest", "1\n");
    sb().write("/tmp/webfm/admin.webfm.session", "keep\n");
    sb().mkdir("/tmp/webfm/d.webfm.domain.validshare");
    sb().symlink("/keep/b.webfm.domain.validshare", "/tmp/webfm/l.webfm.domain.validshare");
    // Only regular files whose names carry the validshare marker are removed. A directory and a
    // symlink with such names stay, the symlink's target keeps its content, and the session file
    // is left alone.
    auto r = sb().call([] { return KESTWinValidShareCacheRemove(); });
    EXPECT_EQ(r.value, 0);
    EXPECT_EQ(sb().list("/tmp/webfm"),
              (std::vector<std::string>{"admin.webfm.session", "d.webfm.domain.validshare",
                                        "l.webfm.domain.validshare"}));
    EXPECT_EQ(sb().read("/keep/b.webfm.domain.validshare"), "target\n");
}

TEST_F(DomainMoreSandbox, ShareCacheDirectoryLinkIsNotFollowed) {
    sb().mkdir("/keep");
    sb().write("/keep/a.webfm.domain.validshare", "keep\n");
    // When /tmp/webfm is itself a symlink, the removal refuses with the open code and leaves the
    // linked directory's files alone; with no directory at all it fails the same way.
    sb().symlink("/keep", "/tmp/webfm");
    auto r = sb().call([] {
        REQUIRE(KESTWinValidShareCacheRemove() == -1);
        REQUIRE(KLIBCErrorGet() == KLIB_ERR_OPEN_FAILED);
        return 0;
    });
    EXPECT_EQ(r.value, 0);
    EXPECT_EQ(sb().read("/keep/a.webfm.domain.validshare"), "keep\n");
    sb().remove("/tmp/webfm");
    r = sb().call([] {
        REQUIRE(KESTWinValidShareCacheRemove() == -1);
        REQUIRE(KLIBCErrorGet() == KLIB_ERR_OPEN_FAILED);
        return 0;
    });
    EXPECT_EQ(r.value, 0);
}

TEST_F(DomainMoreSandbox, LdapLookupWritesTheServerList) {
    StandIn net;
    net.out = "10.0.0.5:389\n10.0.0.6:389\n";
    sb().standin(kNet, net);
    // A return of 1 means success here, and net's output is copied verbatim into kdc_ip.
    auto r = sb().call([] { return KESTWinISearchLDAP("CORP.EXAMPLE"); });
    EXPECT_EQ(r.value, 1);
    EXPECT_EQ(sb().read("/usr/kest/etc/private/kdc_ip"), "10.0.0.5:389\n10.0.0.6:389\n");
    auto calls = sb().calls(kNet);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].argv, (std::vector<std::string>{kNet, "lookup", "ldap", "CORP.EXAMPLE"}));
    EXPECT_TRUE(has_line(sb(), "KESTWinISearchLDAP(N) net lookup ldap success.")) << all_lines(sb());
}

TEST_F(DomainMoreSandbox, LdapRealmStaysOneWord) {
    sb().standin(kNet, StandIn{});
    // The realm holds quotes, command substitutions and a variable. No file being created, and
    // argv holding the realm whole, show that no shell interpreted it.
    const std::string realm = "CORP \"$(touch /pwned)\" `touch /pwned2` $HOME";
    auto r = sb().call([&] { return KESTWinISearchLDAP(realm.c_str()); });
    EXPECT_EQ(r.value, 1);
    EXPECT_FALSE(sb().exists("/pwned"));
    EXPECT_FALSE(sb().exists("/pwned2"));
    auto calls = sb().calls(kNet);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].argv, (std::vector<std::string>{kNet, "lookup", "ldap", realm}));
}

TEST_F(DomainMoreSandbox, LdapLookupFailures) {
    StandIn net;
    net.exit_code = 1;
    sb().standin(kNet, net);
    auto r = sb().call([] {
        // The failure's code is this call's, not what an earlier one left.
        KLIBCErrorSet(0x7F00);
        // A failing net gives 0, and the child-failure code replaces the preset one.
        return KESTWinISearchLDAP("CORP.EXAMPLE") == 0 ? KLIBCErrorGet() : -1;
    });
    EXPECT_EQ(r.value, KLIB_ERR_CHILD_FAILED);
    EXPECT_TRUE(has_line(sb(), "win_isearch_ldap:N lookup ldap fail,name=CORP.EXAMPLE")) << all_lines(sb());
    EXPECT_FALSE(has_line(sb(), "KESTWinISearchLDAP(N) net lookup ldap success."));
    r = sb().call([] {
        // A null realm gives 0 with the invalid-argument code without running net, so net's call
        // count stays at 1.
        REQUIRE(KESTWinISearchLDAP(nullptr) == 0);
        REQUIRE(KLIBCErrorGet() == KLIB_ERR_INVALID_ARG);
        return 0;
    });
    EXPECT_EQ(r.value, 0);
    EXPECT_EQ(sb().calls(kNet).size(), 1u);
}

// A list of no controller to ask (every entry a pattern): nothing is run,
// and the failure says why.
TEST_F(DomainMoreSandbox, AccountListQueryOfNoControllerSaysSo) {
    StandIn net;
    net.out = "DOM\\admin%secret\n";
    sb().standin(kNet, net);
    sb().write("/usr/kest/etc/smb.conf", "[global]\n\tsecurity=domain\n");
    auto r = sb().call([] {
        KLIBCErrorSet(0x7F00);
        // The stored account is read through net, and the query then fails with -1 and the
        // not-found code in place of the preset one.
        return KESTWinDomainUGQueryByServer(0, "*.corp,dc*", "/tmp/out") == -1 ? KLIBCErrorGet() : 0;
    });
    ASSERT_TRUE(r.exited) << r.err;
    EXPECT_EQ(r.value, KLIB_ERR_DC_NOT_FOUND);
    EXPECT_EQ(sb().calls(kNet).size(), 1u) << "only the account is read";
}

TEST_F(DomainMoreSandbox, SecurityAndWorkgroupOfSmbConf) {
    struct Case {
        const char *conf;  // nullptr: no smb.conf
        int ads;
        int wg_rc;
        const char *wg;
    } cases[] = {
        {"[global]\nsecurity = ads\nworkgroup = CORP\n", 1, 0, "CORP"},
        {"[global]\nsecurity = domain\nworkgroup = NT4\n", 0, 0, "NT4"},
        {"[global]\nsecurity = adsx\n", 0, 0, ""},
        {"[global]\nworkgroup = HOME\n[share]\nsecurity = ads\nworkgroup = OTHER\n", 0, 0, "HOME"},
        {"[share]\nsecurity = ads\n[global]\n\tsecurity = ads\n\tworkgroup = LATE\n", 1, 0, "LATE"},
        {nullptr, 0, -1, ""},
    };
    // Only the [global] section counts: security in another section is ignored even when [global]
    // comes later, and "adsx" is not ads. A missing workgroup gives 0 with an empty name. Without
    // smb.conf the workgroup call returns -1 and empties the buffer.
    for (const Case &c : cases) {
        if (c.conf)
            sb().write("/usr/kest/etc/smb.conf", c.conf);
        else if (sb().exists("/usr/kest/etc/smb.conf"))
            sb().remove("/usr/kest/etc/smb.conf");
        auto r = sb().call([&] {
            REQUIRE(KESTWinSecurityIsADS() == c.ads);
            // "stale" shows the buffer is rewritten on every outcome, failure included.
            char wg[32] = "stale";
            REQUIRE(KESTWinWorkgroupGet(wg, sizeof wg) == c.wg_rc);
            REQUIRE(std::strcmp(wg, c.wg) == 0);
            return 0;
        });
        EXPECT_EQ(r.value, 0) << (c.conf ? c.conf : "(no smb.conf)");
    }
    // Only the case without smb.conf fails the workgroup call, so the failure line comes from it.
    EXPECT_TRUE(has_line(sb(), "win_workgroup_get:N Failed to get workgroup information.")) << all_lines(sb());
}

TEST_F(DomainMoreSandbox, SambaStateWaitsForTheKestinfoLock) {
    auto r = sb().call([] {
        REQUIRE(KESTWinSambaIsEnabled() == 1);
        int ready[2], go[2];
        REQUIRE(::pipe(ready) == 0 && ::pipe(go) == 0);
        // The child takes the kestinfo lock exclusively, reports through ready whether it got it,
        // and holds it until the parent closes go, which ends its read loop.
        const pid_t pid = ::fork();
        if (pid == 0) {
            ::close(ready[0]);
            ::close(go[1]);
            KLIBCFileLockCloseAll();
            char ok = KLIBCFileLock(KLIB_LOCK_KESTINFO | LOCK_EX, 0) == 0 ? 1 : 0;
            if (::write(ready[1], &ok, 1) != 1) ::_exit(1);
            char ch;
            while (::read(go[0], &ch, 1) > 0) {
            }
            ::_exit(0);
        }
        ::close(ready[1]);
        ::close(go[0]);
        char ok = 0;
        // The parent starts timing the call only once the child holds the lock.
        REQUIRE(::read(ready[0], &ok, 1) == 1 && ok == 1);
        const auto start = std::chrono::steady_clock::now();
        const int held = KESTWinSambaIsEnabled();
        const auto waited = std::chrono::steady_clock::now() - start;
        const int code = KLIBCErrorGet();
        ::close(go[1]);
        ::waitpid(pid, nullptr, 0);
        REQUIRE(held == 0);
        REQUIRE(code == KLIB_ERR_LOCK_FAILED);
        // While the lock is held, the call gives 0 with the lock-failed code after waiting between
        // 9.5 and 15 seconds.
        REQUIRE(waited >= std::chrono::milliseconds(9500) && waited < std::chrono::seconds(15));
        // Once the child has exited the lock is free again, and runsamba=yes reads as 1.
        REQUIRE(KESTWinSambaIsEnabled() == 1);
        return 0;
    });
    EXPECT_EQ(r.value, 0);
    sb().write("/etc/kestinfo.conf", "runsamba=no\n");
    r = sb().call([] { return KESTWinSambaIsEnabled(); });
    EXPECT_EQ(r.value, 0);
}

TEST_F(DomainMoreSandbox, WorkgroupWithoutTheTool) {
    auto r = sb().call([] {
        char wg[32] = "";
        KLIBCErrorSet(0x7F00);
        // No nmblookup exists, so both servers in the list fail, each logged once, and the call
        // returns -1 with the not-found code; a 2 would mean the preset code survived.
        if (WINIWorkgroup(wg, sizeof wg, "10.0.0.9,dc2.corp") != -1) return 1;
        return KLIBCErrorGet() == KLIB_ERR_DC_NOT_FOUND ? 0 : 2;
    });
    EXPECT_EQ(r.value, 0) << "2: the failure set no code";
    std::size_t fails = 0;
    for (const std::string &t : logged(sb()))
        if (t == "WINIWorkgroup(N): /usr/kest/bin/nmblookup fail") ++fails;
    EXPECT_EQ(fails, 2u) << all_lines(sb());
    // The failure is also recorded in winlock.state as the error, the function and its message,
    // and no workgroup file is written.
    const std::string state = sb().read("/var/log/winlock.state");
    EXPECT_NE(state.find("winstate_error=Error System.\n"), std::string::npos) << state;
    EXPECT_NE(state.find("winstate_func=WINIWorkgroup\n"), std::string::npos) << state;
    EXPECT_NE(state.find("WINIWorkgroup=Can't get domain workgroup.\n"), std::string::npos) << state;
    EXPECT_FALSE(sb().exists(kWorkgroupFile));
}

TEST_F(DomainMoreSandbox, WorkgroupFileThatCannotBeWritten) {
    StandIn nmb;
    nmb.out = "\tCORP           <1c> #1c$ - #GROUP$\n";
    sb().standin("/usr/kest/bin/nmblookup", nmb);
    // With the private directory gone, the workgroup file cannot be opened even after nmblookup
    // has answered for the first server. So nmblookup runs once and the buffer stays empty.
    sb().remove("/usr/kest/etc/private");
    auto r = sb().call([] {
        char wg[32] = "";
        KLIBCErrorSet(0x7F00);
        REQUIRE(WINIWorkgroup(wg, sizeof wg, "10.0.0.9,dc2.corp") == -1);
        REQUIRE(KLIBCErrorGet() == KLIB_ERR_OPEN_FAILED);
        REQUIRE(wg[0] == '\0');
        return 0;
    });
    EXPECT_EQ(r.value, 0);
    EXPECT_TRUE(has_line(sb(), "WINIWorkgroup(N) failed to open /usr/kest/etc/private/workgroup")) << all_lines(sb());
    EXPECT_EQ(sb().calls("/usr/kest/bin/nmblookup").size(), 1u);
    const std::string state = sb().read("/var/log/winlock.state");
    // Here the state file records the function's entry as a system error rather than the not-found
    // text.
    EXPECT_NE(state.find("WINIWorkgroup=Error System.\n"), std::string::npos) << state;
    EXPECT_NE(state.find("winstate_error=Error System.\n"), std::string::npos) << state;
}

TEST_F(DomainMoreSandbox, WorkgroupFileReadBack) {
    struct Case {
        const char *content;  // nullptr: no file
        int rc;
        const char *name;
        const char *line;
    } cases[] = {
        {"Workgroup: CORP\n", 0, "CORP", nullptr},
        {"Workgroup: CORP", 0, "COR", nullptr},
        {"Workgroup: MY GROUP\nWorkgroup: NEXT\n", 0, "MY GROUP", nullptr},
        {nullptr, -1, "", "can't open workgroup file (2)\n"},
        {"", -1, "", "can't get workgroup name from file (1)\n"},
        {"Workgroup:\n", -1, "", "can't get workgroup name from file (1)\n"},
        {"Workgroup: \n", -1, "", "can't get workgroup name from file (1)\n"},
    };
    // The last character is dropped as if it were the newline, so "CORP" without one reads as
    // "COR". Only the first line counts, and blanks inside a name stay. Every failure sets the
    // Unicode code and logs one line.
    for (const Case &c : cases) {
        if (c.content)
            sb().write(kWorkgroupFile, c.content);
        else if (sb().exists(kWorkgroupFile))
            sb().remove(kWorkgroupFile);
        // Counting log lines before each call lets the check see exactly the line this call added,
        // or that it added none on success.
        const std::size_t before = sb().log_texts().size();
        auto r = sb().call([&] {
            char wg[32] = "";
            const int rc = WINIReadADSWorkgroup(wg, sizeof wg);
            REQUIRE(rc == c.rc);
            if (rc == 0) REQUIRE(std::strcmp(wg, c.name) == 0);
            else REQUIRE(KLIBCErrorGet() == KLIB_ERR_UNICODE);
            return 0;
        });
        EXPECT_EQ(r.value, 0) << (c.content ? c.content : "(no file)");
        const auto texts = sb().log_texts();
        if (c.line) {
            ASSERT_EQ(texts.size(), before + 1) << all_lines(sb());
            EXPECT_EQ(texts.back(), c.line);
        } else {
            EXPECT_EQ(texts.size(), before) << all_lines(sb());
        }
    }
}

}  // namespace
