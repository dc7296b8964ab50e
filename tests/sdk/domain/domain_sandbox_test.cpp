// Domain facts on the appliance: smb.conf membership, the join's files, its
// state file and the lookups through the domain tools (stand-ins).
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "domain/domain_internal.h"
#include "kestcore.h"
#include "kestdomain.h"
#include "domain_fixture.hpp"
#include "sandbox_fixture.hpp"

using kest::appliance::StandIn;

namespace {

// Directory holding the join's kdc_ip, pdc_ip and workgroup files; tests append the file name to
// it.
constexpr char kPrivate[] = "/usr/kest/etc/private/";

// Builds a tool script that only prints text on standard output, leaving the other fields at their
// defaults.
StandIn out(const std::string &text) {
    StandIn s;
    s.out = text;
    return s;
}


// Only the [global] section counts, so the realm under [share] is ignored. With security=ads the
// realm is returned and a missing realm fails with -1. With security=domain the workgroup is
// returned. Any other security gives the workgroup with is_domain 0, and no security line fails
// with -1.
TEST_F(DomainSandbox, Query1ReadsMembershipFromSmbConf) {
    struct Case {
        const char *global;
        int result;
        const char *name;
        int is_domain;
    } cases[] = {
        {"security = ads\nrealm = CORP.EXAMPLE\nworkgroup = CORP\n", 0, "CORP.EXAMPLE", 1},
        {"security = domain\nworkgroup = NT4\n", 0, "NT4", 1},
        {"security = user\nworkgroup = HOME\n", 0, "HOME", 0},
        {"security = ads\nworkgroup = CORP\n", -1, "", 0},
        {"workgroup = CORP\n", -1, "", 0},
    };
    for (const Case &c : cases) {
        sb().write("/usr/kest/etc/smb.conf", std::string("[global]\n") + c.global + "[share]\nrealm = X\n");
        auto r = sb().call([&] {
            char name[64] = "";
            int is_domain = -1, samba = -1;
            // On success, samba is 1 in every case here. The outputs are not checked when the call
            // fails.
            const int rc = WINIQuery1(name, sizeof name, &is_domain, &samba);
            REQUIRE(rc == c.result);
            if (rc == 0) {
                REQUIRE(std::strcmp(name, c.name) == 0);
                REQUIRE(is_domain == c.is_domain);
                REQUIRE(samba == 1);
            }
            return 0;
        });
        EXPECT_EQ(r.value, 0) << c.global;
    }
}

TEST_F(DomainSandbox, WorkgroupAsksEachUsableControllerByAddressAlone) {
    // The script's reply depends on its second argument, the address after -A.
    sb().standin("/usr/kest/bin/nmblookup",
                 StandIn{0, "", "", false,
                         "if [ \"$2\" = 10.0.0.9 ]; then echo nothing; else printf '\\tINet~Services  <1c> #1c$ - "
                         "#GROUP$\\n\\tCORP           <1c> #1c$ - #GROUP$\\n'; fi"});
    auto r = sb().call([] {
        char wg[32] = "";
        REQUIRE(WINIWorkgroup(wg, sizeof wg, "*,10.0.0.9:139,dc2.corp:445") == 0);
        REQUIRE(std::strcmp(wg, "CORP") == 0);
        char back[32] = "";
        REQUIRE(WINIReadADSWorkgroup(back, sizeof back) == 0);
        REQUIRE(std::strcmp(back, "CORP") == 0);
        return 0;
    });
    EXPECT_EQ(r.value, 0);
    // The result is stored as a "Workgroup: " line, which WINIReadADSWorkgroup read back above.
    EXPECT_EQ(sb().read(std::string(kPrivate) + "workgroup"), "Workgroup: CORP\n");
    auto calls = sb().calls("/usr/kest/bin/nmblookup");
    // Exactly two lookups: the "*" entry made no call, and the search ended at dc2.corp.
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].argv, (std::vector<std::string>{"/usr/kest/bin/nmblookup", "-A", "10.0.0.9"}));
    EXPECT_EQ(calls[1].argv, (std::vector<std::string>{"/usr/kest/bin/nmblookup", "-A", "dc2.corp"}));
}

// When no controller yields a group, -1 is returned and the step's message is recorded in the
// state file under the function's own name.
TEST_F(DomainSandbox, WorkgroupFailureIsRecordedForTheStep) {
    sb().standin("/usr/kest/bin/nmblookup", out("no groups\n"));
    auto r = sb().call([] {
        char wg[32];
        return WINIWorkgroup(wg, sizeof wg, "10.0.0.9");
    });
    EXPECT_EQ(r.value, -1);
    const std::string state = sb().read("/var/log/winlock.state");
    EXPECT_NE(state.find("WINIWorkgroup=Can't get domain workgroup.\n"), std::string::npos) << state;
}

// The kdc_ip lines are joined with commas, each keeping its newline. An 8-byte buffer still
// returns 1 with the text cut to 7 characters plus terminator. From pdc_ip, only the address
// before the colon is returned.
TEST_F(DomainSandbox, ControllerFiles) {
    sb().write(std::string(kPrivate) + "kdc_ip", "10.0.0.5:389\n10.0.0.6:389\n");
    sb().write(std::string(kPrivate) + "pdc_ip", "10.0.0.5:88\n");
    auto r = sb().call([] {
        char kdc[64];
        REQUIRE(KESTWinIGetKDCIP(kdc, sizeof kdc) == 1);
        REQUIRE(std::strcmp(kdc, "10.0.0.5:389\n,10.0.0.6:389\n") == 0);
        char cut[8];
        REQUIRE(KESTWinIGetKDCIP(cut, sizeof cut) == 1);
        REQUIRE(std::strcmp(cut, "10.0.0.") == 0);
        char pdc[16];
        REQUIRE(KESTWinIGetPDCIP(pdc) == 1);
        REQUIRE(std::strcmp(pdc, "10.0.0.5") == 0);
        return 0;
    });
    EXPECT_EQ(r.value, 0);
    // A 16-character address such as "192.168.100.2000" is rejected with KLIB_ERR_DC_NOT_FOUND
    // rather than copied into the 16-byte buffer.
    sb().write(std::string(kPrivate) + "pdc_ip", "192.168.100.2000:88\n");
    r = sb().call([] {
        char pdc[16];
        REQUIRE(KESTWinIGetPDCIP(pdc) == -1);
        REQUIRE(KLIBCErrorGet() == KLIB_ERR_DC_NOT_FOUND);
        return 0;
    });
    EXPECT_EQ(r.value, 0);
}

// The record is fresh while now minus ads:mtime is at most 30. With the clock at 1,700,000,000, an
// mtime 30 seconds back returns 1 and 31 back returns 0; dc_name is copied out in both cases.
TEST_F(DomainSandbox, RecordedControllerIsFreshForThirtySeconds) {
    struct Case {
        long age;
        int result;
    } cases[] = {{30, 1}, {31, 0}};
    for (const Case &c : cases) {
        auto r = sb().call([&] {
            // Fixes the clock that the freshness check reads, so the age is exact however long the
            // run takes.
            kest::sdk::domain::domain_clock = [] { return std::time_t{1'700'000'000}; };
            REQUIRE(KESTWinDomainInfoSet("ads:dc_name", "%s", "dc1.corp") == 0);
            REQUIRE(KESTWinDomainInfoSet("ads:mtime", "%ld", 1'700'000'000L - c.age) == 0);
            char dc[32] = "";
            const int rc = KESTWinDomainInfoGet("ads:dc_name", "ads:mtime", dc, sizeof dc);
            REQUIRE(std::strcmp(dc, "dc1.corp") == 0);
            return rc;
        });
        EXPECT_EQ(r.value, c.result) << c.age;
    }
    // Keys that were never set give 0.
    auto r = sb().call([] {
        char dc[32];
        return KESTWinDomainInfoGet("rpc:desthost", "rpc:mtime", dc, sizeof dc);
    });
    EXPECT_EQ(r.value, 0);
}

// The first error after a "start" is kept under winstate_error and winstate_func. A later error is
// stored only under its own step's key. A new "start" resets the error to "start", and "success"
// then replaces it.
TEST_F(DomainSandbox, StateFileKeepsFirstErrorUntilNextStart) {
    auto r = sb().call([] {
        REQUIRE(KESTWinState1Set("join", "start") == 0);
        REQUIRE(KESTWinState1Set("lookup", "Can't find DC.") == 0);
        REQUIRE(KESTWinState1Set("workgroup", "Error System.") == 0);
        char v[64];
        REQUIRE(KLIBCFileGetKeyValue("/var/log/winlock.state", "winstate_error", v, sizeof v, 0) > 0);
        REQUIRE(std::strcmp(v, "Can't find DC.") == 0);
        REQUIRE(KLIBCFileGetKeyValue("/var/log/winlock.state", "winstate_func", v, sizeof v, 0) > 0);
        REQUIRE(std::strcmp(v, "lookup") == 0);
        REQUIRE(KLIBCFileGetKeyValue("/var/log/winlock.state", "workgroup", v, sizeof v, 0) > 0);
        REQUIRE(std::strcmp(v, "Error System.") == 0);
        REQUIRE(KESTWinState1Set("join", "start") == 0);
        REQUIRE(KLIBCFileGetKeyValue("/var/log/winlock.state", "winstate_error", v, sizeof v, 0) > 0);
        REQUIRE(std::strcmp(v, "start") == 0);
        REQUIRE(KESTWinState1Set("join", "success") == 0);
        REQUIRE(KLIBCFileGetKeyValue("/var/log/winlock.state", "winstate_error", v, sizeof v, 0) > 0);
        REQUIRE(std::strcmp(v, "success") == 0);
        return 0;
    });
    EXPECT_EQ(r.value, 0);
}

// The SID holds a quote and a shell command. It must reach wbinfo as one argv element, so the
// command never runs and /x is never made. The reply's trailing " 2" is dropped.
TEST_F(DomainSandbox, SidReachesTheToolAsOneArgument) {
    sb().standin("/usr/kest/bin/wbinfo", out("CORP\\Domain Users 2\n"));
    const std::string sid = "S-1-5\"; touch /x; \"";
    auto r = sb().call([&] {
        char name[64];
        REQUIRE(KESTDomainNameGetBySid(sid.c_str(), name, sizeof name) == 0);
        REQUIRE(std::strcmp(name, "CORP\\Domain Users") == 0);
        return 0;
    });
    EXPECT_EQ(r.value, 0);
    EXPECT_FALSE(sb().exists("/x"));
    auto calls = sb().calls("/usr/kest/bin/wbinfo");
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].argv, (std::vector<std::string>{"/usr/kest/bin/wbinfo", "-s", sid}));
}

// For a security=domain member, the smb.conf workgroup reaches wbinfo -D as one argument, even
// though it holds "$(touch /y)". The SID comes from the reply's SID line.
TEST_F(DomainSandbox, DomainSidOfAMember) {
    sb().write("/usr/kest/etc/smb.conf", "[global]\nsecurity = domain\nworkgroup = NT$(touch /y)\n");
    sb().standin("/usr/kest/bin/wbinfo", out("Name : NT\nSID : S-1-5-21-7\n"));
    auto r = sb().call([] {
        char sid[32];
        REQUIRE(KESTWinDomSidGet(sid, sizeof sid) == 1);
        REQUIRE(std::strcmp(sid, "S-1-5-21-7") == 0);
        char small[4];
        // "S-1-5-21-7" does not fit in 4 bytes, so the call returns -1 with KLIB_ERR_NO_SPACE.
        REQUIRE(KESTWinDomSidGet(small, sizeof small) == -1);
        REQUIRE(KLIBCErrorGet() == KLIB_ERR_NO_SPACE);
        return 0;
    });
    EXPECT_EQ(r.value, 0);
    EXPECT_FALSE(sb().exists("/y"));
    EXPECT_EQ(sb().calls("/usr/kest/bin/wbinfo")[0].argv,
              (std::vector<std::string>{"/usr/kest/bin/wbinfo", "-D", "NT$(touch /y)"}));
}

// The net tool's line is split into domain, user and password.
TEST_F(DomainSandbox, AuthUserSplitAndBufferSizes) {
    sb().standin("/usr/kest/bin/net", out("CORP\\joiner%secret\n"));
    auto r = sb().call([] {
        char d[8], u[8], p[8];
        REQUIRE(KESTWinGetWbinfoAuthUser(d, sizeof d, u, sizeof u, p, sizeof p) == 0);
        REQUIRE(std::strcmp(d, "CORP") == 0 && std::strcmp(u, "joiner") == 0 && std::strcmp(p, "secret") == 0);
        char tight[6];
        // "secret" has 6 characters, leaving no room for the terminator in a 6-byte buffer, so the
        // call fails and logs one "pass buffer size not enough" line.
        REQUIRE(KESTWinGetWbinfoAuthUser(d, sizeof d, u, sizeof u, tight, sizeof tight) == -1);
        return 0;
    });
    EXPECT_EQ(r.value, 0);
    // No log line about the auth user may contain the password.
    for (const auto &line : kest::appliance::log_matching(sb(), "auth user")) EXPECT_EQ(line.find("secret"), std::string::npos);
    EXPECT_EQ(kest::appliance::log_matching(sb(), "pass buffer size not enough").size(), 1u);
}

}  // namespace

// One key of the controller record as another program left it, and the
// read's results a caller tells apart.
TEST_F(DomainSandbox, DomainInfoKeyReadsOneKeyWithItsSize) {
    // On success, the result is the value's length plus terminator, e.g. "dc1.corp" gives 9. A
    // missing key gives 0 and other failures give -1; the error code is checked whenever the
    // result is not positive.
    struct Case {
        const char *key;
        int size;
        int result;
        const char *value;  // for a result above 0
        int error;          // for a result of 0 or below
    };
    // Size 9 exactly fits "dc1.corp" with its terminator, while 8 fails with
    // KLIB_ERR_BUF_TOO_SMALL. "ads" alone matches no key. Blanks around '=' are trimmed, and a
    // quoted empty value gives 1.
    const Case cases[] = {
        {"ads:dc_name", 64, 9, "dc1.corp", 0},
        {"rpc:desthost", 64, 17, "dc2.corp.example", 0},
        {"ads:dc_name", 9, 9, "dc1.corp", 0},
        {"ads:dc_name", 8, -1, "", KLIB_ERR_BUF_TOO_SMALL},
        {"rpc:mtime", 64, 0, "", KLIB_ERR_NOT_FOUND},
        {"ads", 64, 0, "", KLIB_ERR_NOT_FOUND},
        {"empty", 64, 1, "", 0},
    };
    sb().write(KEST_DOMAIN_INFO_FILE,
               "ads:dc_name=dc1.corp\nads:mtime=1700000000\nrpc:desthost = dc2.corp.example\nempty=\"\"\n", 0600);
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.key) + " " + std::to_string(c.size));
        auto r = sb().call([&c] {
            char v[64] = "";
            // Clears the error code so a value left from an earlier call cannot satisfy the check.
            KLIBCErrorSet(0);
            const int rc = KESTWinDomainInfoKeyGet(c.key, v, c.size);
            REQUIRE(rc == c.result);
            if (rc > 0) REQUIRE(std::strcmp(v, c.value) == 0);
            else REQUIRE(KLIBCErrorGet() == c.error);
            return 0;
        });
        EXPECT_TRUE(r.exited) << r.err;
        EXPECT_EQ(r.value, 0);
    }
    auto r = sb().call([] {
        char v[64];
        // A null key or a null buffer gives -1 with KLIB_ERR_INVALID_ARG.
        REQUIRE(KESTWinDomainInfoKeyGet(nullptr, v, sizeof v) == -1 && KLIBCErrorGet() == KLIB_ERR_INVALID_ARG);
        REQUIRE(KESTWinDomainInfoKeyGet("ads:dc_name", nullptr, 64) == -1 && KLIBCErrorGet() == KLIB_ERR_INVALID_ARG);
        // What the set writes, the get reads back.
        REQUIRE(KESTWinDomainInfoSet("rpc:mtime", "%d", 1700000100) == 0);
        // "1700000100" has 10 digits, so the result is 11.
        REQUIRE(KESTWinDomainInfoKeyGet("rpc:mtime", v, sizeof v) == 11 && std::strcmp(v, "1700000100") == 0);
        REQUIRE(::unlink(KEST_DOMAIN_INFO_FILE) == 0);
        // With the file removed, the read fails with KLIB_ERR_OPEN_FAILED rather than returning
        // the not-found 0.
        REQUIRE(KESTWinDomainInfoKeyGet("ads:dc_name", v, sizeof v) == -1 && KLIBCErrorGet() == KLIB_ERR_OPEN_FAILED);
        return 0;
    });
    EXPECT_TRUE(r.exited) << r.err;
    EXPECT_EQ(r.value, 0);
}
