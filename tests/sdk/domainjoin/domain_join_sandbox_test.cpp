// The Windows-domain join and leave against scripted stand-ins for Samba's
// and Kerberos' tools: what reaches smb.ads, krb5.conf and "[global]" of
// smb.conf, the fallback from the ADS join to the NT4 one, the refused
// names, Samba's stops and starts, the plug-in events and the restore.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "domainjoin/domain_join_internal.h"
#include "domain_fixture.hpp"
#include "kestdomain.h"
#include "kestfd.hpp"
#include "kestuser.h"
#include "named_process.hpp"

// Requests and plans name only the fields a case changes.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

using kest::appliance::StandIn;
using kest::test::NamedProcess;
using kest::test::Posing;
using Args = std::vector<std::string>;

namespace {

constexpr char kNet[] = "/usr/kest/bin/net";
constexpr char kKinit[] = "/usr/kest/sbin/kinit";
constexpr char kNmb[] = "/usr/kest/bin/nmblookup";
constexpr char kSamba[] = "/usr/kest/etc/rc.d/S80samba.sh";
constexpr char kDcTest[] = "/usr/kest/bin/kestdctest";
constexpr char kSmbConf[] = "/usr/kest/etc/smb.conf";
// password_only_on_input searches every tool argument, every tool input and every log for this
// text.
constexpr char kSecret[] = "s3cret";
// Planted as the current error code before a call; if a failed call still shows it afterwards,
// that failure set no code of its own.
constexpr int kStale = 0x7F00;

// A non-member smb.conf with a comment key the join drops and a [homes] share that global() cuts
// off; failure tests compare the whole file against it to prove a restore.
constexpr char kWorkgroupSmb[] =
    "[global]\n\tworkgroup=WORKGROUP\n\tsecurity=user\n\t;old=1\n\tserver string=NAS\n[homes]\n\tpath=/home\n";
// Already an ADS member of OLD.EXAMPLE.COM, so leave and move tests can check that the leave event
// names the old realm.
constexpr char kOldMemberSmb[] =
    "[global]\n\tworkgroup=OLD\n\tsecurity=ads\n\trealm=OLD.EXAMPLE.COM\n\tpassword server=10.0.0.1\n"
    "\tserver string=NAS\n[homes]\n\tpath=/home\n";

// What the scripted tools answer.
struct Plan {
    // Exit codes of "net ads info" and "net lookup ldap"; a nonzero value makes that step fail
    // after it prints its normal output.
    int ads_info = 0;
    int lookup_ldap = 0;
    std::string ads_join = "exit 0";  // shell body of "net ads join"
    // Exit code of "net rpc join", the NT4-style fallback.
    int rpc_join = 0;
    bool nmb = true;                  // the NetBIOS query finds CORP
    std::string kinit = "exit 0";     // shell body of kinit
};

struct Request {
    int join = 2;  // a join without the list refresh, unless a test asks for it
    int no_restart = 0;
    std::string domain = "corp.example.com";
    std::string user = "admin";
    std::string password = kSecret;
    // Left empty, server, realm and workgroup must be found by the join itself.
    std::string server, realm, workgroup;
};

// The strings are copied into locals because info keeps only pointers to them; snprintf cuts
// server, realm and workgroup to the size of info's fixed arrays.
int join_with(const Request &r) {
    KEST_WIN_JOIN_INFO info{};
    info.join = r.join;
    info.no_restart = r.no_restart;
    std::string domain = r.domain, user = r.user, password = r.password;
    info.domain = domain.data();
    info.user = user.data();
    info.password = password.data();
    std::snprintf(info.server, sizeof info.server, "%s", r.server.c_str());
    std::snprintf(info.realm, sizeof info.realm, "%s", r.realm.c_str());
    std::snprintf(info.workgroup, sizeof info.workgroup, "%s", r.workgroup.c_str());
    return KESTWinJoin1(&info);
}

// Replaces the port check so that every controller counts as reachable, whatever host and port are
// passed.
int answers(const char *, int, int) noexcept { return 1; }
// Reports that the port cannot be checked and leaves 0x0700 as the error code, which the
// CannotTell case expects to see in the log line.
int cannot_tell(const char *, int, int) noexcept {
    KLIBCErrorSet(0x0700);
    return -1;
}

// How the controller's port 445 answers a join: through a stand-in for the
// network (answers, cannot tell), or for real on the sandbox's own loopback,
// with or without a listener.
enum class Port445 { Answers, CannotTell, Closed, Listening };

}  // namespace

class DomainJoinSandbox : public DomainSandbox {
protected:
    // Port checks connect for real: only ever on the sandbox's own loopback.
    kest::appliance::SandboxOptions sandbox_options() const override {
        kest::appliance::SandboxOptions o;
        o.own_network = true;
        return o;
    }
    void prepare_sandbox() override {
        DomainSandbox::prepare_sandbox();
        if (HasFatalFailure()) return;
        // The join starts from a plain workgroup smb.conf and an nsswitch.conf without winbind, so
        // every change the join makes is visible afterwards.
        sb().write(kSmbConf, kWorkgroupSmb);
        sb().write("/etc/nsswitch.conf", "passwd: files\nshadow: files\ngroup: files\n");
        sb().standin(kSamba);
        sb().standin("/usr/kest/bin/kestsyncdctime");
        sb().standin(kDcTest);
        // The wbinfo script answers -D with a SID for CORP and OLD.EXAMPLE.COM, and -s with group
        // names for RIDs 512 and 519; every other query exits 1.
        sb().standin("/usr/kest/bin/wbinfo", {0, "", "", false,
                                              "case \"$1\" in\n"
                                              "-D) case \"$2\" in CORP.EXAMPLE.COM|CORP) echo 'SID : S-1-5-21-1';;\n"
                                              "  OLD.EXAMPLE.COM) echo 'SID : S-1-5-21-2';; *) exit 1;; esac;;\n"
                                              "-s) case \"$2\" in *-512) echo 'CORP\\Domain Admins 2';;\n"
                                              "  *-519) echo 'CORP\\Enterprise Admins 2';; *) exit 1;; esac;;\n"
                                              "esac\n"});
        // Each event script answers the version probe, then appends its event name, first
        // argument, TYPE, DOMAIN and RESULT to /tmp/dirsvs.log, which tests compare line by line.
        for (const char *event : {"dirsvs_join", "dirsvs_leave"})
            sb().write(std::string("/usr/libexec/") + event + "/record.sh",
                       std::string("#!/bin/sh\n[ \"$1\" = --sdk-mod-ver ] && { echo 1.0; exit 0; }\n"
                                   "echo \"") + event + " $1 $TYPE $DOMAIN $RESULT\" >> /tmp/dirsvs.log\n",
                       0755);
        // The default plan lets every tool step succeed; tests that need a different plan call
        // tools() again.
        tools(Plan{});
    }

    void tools(const Plan &p) {
        StandIn net;
        net.record_stdin = true;
        net.script = "case \"$1 $2\" in\n"
                     "'ads info') printf 'LDAP server: 10.0.0.5\\nRealm: CORP.EXAMPLE.COM\\n'; exit " +
                     std::to_string(p.ads_info) +
                     ";;\n"
                     "'lookup ldap') printf '10.0.0.5:389\\n10.0.0.6:389\\n'; exit " +
                     std::to_string(p.lookup_ldap) +
                     ";;\n"
                     "'lookup dc') echo 10.0.0.5; exit 0;;\n"
                     "'ads join') { cat /usr/kest/etc/smb.ads; echo ---; } >> /tmp/smb.ads.log; " +
                     p.ads_join +
                     "; exit $?;;\n"
                     "'rpc join') { cat /usr/kest/etc/smb.ads; echo ---; } >> /tmp/smb.ads.log; exit " +
                     std::to_string(p.rpc_join) + ";;\nesac\nexit 0\n";
        sb().standin(kNet, net);
        StandIn nmb;
        // With p.nmb false, nmblookup prints nothing, so no <1c> group line names the workgroup.
        if (p.nmb) nmb.out = "\tCORP           <1c> #1c$ - #GROUP$\n";
        sb().standin(kNmb, nmb);
        StandIn kinit;
        kinit.record_stdin = true;
        // kinit appends the krb5.conf of each attempt to /tmp/krb5.log before running the plan's
        // body, whose exit status becomes kinit's.
        kinit.script = "{ cat /etc/krb5.conf; echo ---; } >> /tmp/krb5.log\n" + p.kinit + "\n";
        sb().standin(kKinit, kinit);
    }

    // Runs the join inside the sandbox. Answers and CannotTell replace the port check; Closed and
    // Listening keep the real connect, Listening with a socket bound to loopback port 445 for the
    // length of the join. -99 means that socket could not be set up, a value the join itself never
    // returns.
    int join(const Request &r, Port445 port = Port445::Answers) {
        auto res = sb().call([&] {
            if (port == Port445::Answers) kest::sdk::domain::net_is_connected = answers;
            if (port == Port445::CannotTell) kest::sdk::domain::net_is_connected = cannot_tell;
            kest::UniqueFd listener;
            if (port == Port445::Listening) {
                listener.reset(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
                sockaddr_in a{};
                a.sin_family = AF_INET;
                a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
                a.sin_port = htons(445);
                if (!listener || ::bind(listener.get(), reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 ||
                    ::listen(listener.get(), 4) != 0)
                    return -99;
            }
            // A failure must leave a code of its own, never this one.
            KLIBCErrorSet(kStale);
            const int rc = join_with(r);
            // The error code only leaves the sandboxed call through its output, so it is printed
            // and parsed back below.
            if (rc == -1) std::printf("code=%d\n", KLIBCErrorGet());
            return rc;
        });
        EXPECT_TRUE(res.exited);
        // rfind takes the last "code=" and the offset 5 skips those characters; output without the
        // marker, as after a success, gives 0.
        const std::size_t at = res.out.rfind("code=");
        failure_code = at == std::string::npos ? 0 : std::atoi(res.out.c_str() + at + 5);
        return res.value;
    }
    int failure_code = 0;  // the code the last failed join left

    std::string state() { return sb().read("/var/log/winlock.state"); }
    // The [global] text up to the [homes] share; if there is no [homes], substr with npos returns
    // the whole file.
    std::string global() {
        const std::string s = sb().read(kSmbConf);
        return s.substr(0, s.find("[homes]"));
    }
    // An absent log file means the tool or event that writes it never ran.
    std::string read_or_empty(const std::string &path) { return sb().exists(path) ? sb().read(path) : ""; }

    // Drops argv[0], so expectations list only the arguments each call got.
    std::vector<Args> args_of(const std::string &tool) {
        std::vector<Args> out;
        for (auto &c : sb().calls(tool)) out.emplace_back(c.argv.begin() + 1, c.argv.end());
        return out;
    }

    // The password reached the tools on their input only, never an
    // argument or a log line.
    void password_only_on_input() {
        for (const char *tool : {kNet, kKinit})
            for (auto &c : sb().calls(tool)) {
                for (const std::string &a : c.argv) EXPECT_EQ(a.find(kSecret), std::string::npos) << a;
                // kinit always reads the password; net reads it only for "ads join" or "rpc join"
                // (argv[2]) and for setauthuser (argv[1]); every other call must have got empty
                // input.
                const bool asks = std::string(tool) == kKinit ||
                                  (c.argv.size() > 2 && (c.argv[2] == "join" || c.argv[1] == "setauthuser"));
                EXPECT_EQ(c.input, asks ? std::string(kSecret) + "\n" : "") << c.argv[1];
            }
        EXPECT_TRUE(log_matching(sb(), kSecret).empty());
    }

    // Polls every 100 ms, up to about 10 seconds, for work the join leaves running in the
    // background after it returns.
    bool wait_for(const std::string &tool, std::size_t n) {
        for (int i = 0; i < 100; ++i) {
            if (sb().calls(tool).size() >= n) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return false;
    }
};

// With only a domain name given, the realm comes from the LDAP lookup and the workgroup from the
// NetBIOS query of the first controller.
TEST_F(DomainJoinSandbox, AdsJoinFindsRealmControllersAndWorkgroup) {
    ASSERT_EQ(join({}), 0) << state();
    EXPECT_EQ(read_or_empty("/tmp/smb.ads.log"),
              "[global]\nsecurity=ads\nworkgroup=CORP\nrealm=CORP.EXAMPLE.COM\n---\n");
    EXPECT_FALSE(sb().exists(KEST_SMB_ADS_FILE));
    // Comment keys dropped, the admin groups by name while winbind is down.
    EXPECT_EQ(global(), "[global]\n\tadmin users=@CORP\\Enterprise Admins,@CORP\\Domain Admins\n"
                        "\tserver string=NAS\n\tsecurity=ads\n\trealm=CORP.EXAMPLE.COM\n\tworkgroup=CORP\n");
    // Without a named server, krb5.conf sets DNS lookup on and leaves the realm block without kdc
    // lines.
    EXPECT_EQ(read_or_empty("/tmp/krb5.log"),
              "[libdefaults]\n\tdefault_realm = CORP.EXAMPLE.COM\n\tdns_lookup_realm = true\n"
              "\tdns_lookup_kdc = true\n\n[realms]\n\tCORP.EXAMPLE.COM = {\n\t}\n---\n");
    // The KDC list's entries reach the NetBIOS query without their line ends.
    EXPECT_EQ(args_of(kNmb), (std::vector<Args>{{"-A", "10.0.0.5"}}));
    EXPECT_EQ(args_of(kKinit), (std::vector<Args>{{"admin@CORP.EXAMPLE.COM"}}));
    EXPECT_EQ(args_of("/usr/kest/bin/kestsyncdctime"), (std::vector<Args>{{"CORP.EXAMPLE.COM"}}));
    EXPECT_EQ(args_of(kNet), (std::vector<Args>{{"lookup", "ldap", "CORP.EXAMPLE.COM"},
                                                {"ads", "join", "-U", "admin", "-s", KEST_SMB_ADS_FILE}}));
    // Samba is stopped once for the change and started once after it.
    EXPECT_EQ(args_of(kSamba), (std::vector<Args>{{"stop"}, {"start"}}));
    // winbind and ldap are appended to each of the three databases.
    EXPECT_EQ(sb().read("/etc/nsswitch.conf"),
              "passwd: files winbind ldap\nshadow: files winbind ldap\ngroup: files winbind ldap\n");
    EXPECT_NE(sb().read("/etc/kestinfo.conf").find("domainjoined=\"yes\""), std::string::npos);
    EXPECT_NE(state().find("winstate_error=success"), std::string::npos) << state();
    // Exactly one post-join event with result 0.
    EXPECT_EQ(read_or_empty("/tmp/dirsvs.log"), "dirsvs_join --post domain CORP.EXAMPLE.COM 0\n");
    password_only_on_input();
}

TEST_F(DomainJoinSandbox, SigningIsTriedWhenThePlainJoinFails) {
    Plan p;
    // The ADS join succeeds only when smb.ads asks for signing, so the first, plain attempt fails
    // and the second one must carry the wrapping line.
    p.ads_join = "grep -q 'wrapping=sign' /usr/kest/etc/smb.ads";
    tools(p);
    sb().write("/var/run/winbindd.pid", "77\n");
    // The given workgroup "corp" ends up as CORP in both smb.ads and smb.conf.
    ASSERT_EQ(join({.workgroup = "corp"}), 0) << state();
    EXPECT_EQ(read_or_empty("/tmp/smb.ads.log"),
              "[global]\nsecurity=ads\nworkgroup=CORP\nrealm=CORP.EXAMPLE.COM\n---\n"
              "[global]\nsecurity=ads\nworkgroup=CORP\nclient ldap sasl wrapping=sign\nrealm=CORP.EXAMPLE.COM\n---\n");
    // A given workgroup is not asked for; winbind up names the groups by SID.
    EXPECT_TRUE(sb().calls(kNmb).empty());
    EXPECT_EQ(global(), "[global]\n\tadmin users=@CORP\\Domain Admins,@CORP\\Enterprise Admins\n"
                        "\tserver string=NAS\n\tsecurity=ads\n\trealm=CORP.EXAMPLE.COM\n"
                        "\tclient ldap sasl wrapping=sign\n\tworkgroup=CORP\n");
    auto wb = args_of("/usr/kest/bin/wbinfo");
    // Each lookup is the SID that wbinfo -D returned for CORP with the RID 512 or 519 appended.
    EXPECT_NE(std::find(wb.begin(), wb.end(), Args{"-s", "S-1-5-21-1-512"}), wb.end());
    EXPECT_NE(std::find(wb.begin(), wb.end(), Args{"-s", "S-1-5-21-1-519"}), wb.end());
}

TEST_F(DomainJoinSandbox, KerberosLoginTriesTheServersThenTheDomainsOwnKdcs) {
    Plan p;
    p.kinit = "n=$(cat /tmp/kinit.n 2>/dev/null || echo 0); n=$((n+1)); echo $n > /tmp/kinit.n\n"
              "[ $n -ge 3 ] && exit 0\necho \"kinit: Cannot contact any KDC (try $n)\" >&2; exit 1";
    tools(p);
    ASSERT_EQ(join({.server = "10.0.0.7:88,*"}), 0) << state();
    const std::string head = "[libdefaults]\n\tdefault_realm = CORP.EXAMPLE.COM\n\tdns_lookup_realm = true\n";
    EXPECT_EQ(read_or_empty("/tmp/krb5.log"),
              head + "\tdns_lookup_kdc = true\n\n[realms]\n\tCORP.EXAMPLE.COM = {\n\t\tkdc = 10.0.0.7\n\t}\n---\n" +
                  head + "\tdns_lookup_kdc = false\n\n[realms]\n\tCORP.EXAMPLE.COM = {\n\t\tkdc = 10.0.0.7\n\t}\n---\n" +
                  head + "\tdns_lookup_kdc = true\n\n[realms]\n\tCORP.EXAMPLE.COM = {\n\t}\n---\n");
    EXPECT_EQ(args_of(kKinit).size(), 3u);
    // The realm came from the named controller's report.
    auto net = args_of(kNet);
    ASSERT_FALSE(net.empty());
    // The report is asked of the host part of the server only, with the port removed.
    EXPECT_EQ(net[0], (Args{"ads", "info", "-w", "10.0.0.7"}));
    EXPECT_EQ(read_or_empty("/tmp/smb.ads.log"),
              "[global]\nsecurity=ads\nworkgroup=CORP\nrealm=CORP.EXAMPLE.COM\npassword server=10.0.0.7:88,*\n---\n");
    EXPECT_NE(global().find("\tpassword server=10.0.0.7:88,*\n"), std::string::npos) << global();
    password_only_on_input();
}

TEST_F(DomainJoinSandbox, AFailingAdsStepFallsBackToRpcWithWhatWasFound) {
    // The NT4 fallback writes security=domain and realm=*, whichever ADS step failed first.
    const std::string rpc_ads = "[global]\nsecurity=domain\nworkgroup=CORP\nrealm=*\n---\n";
    struct Case {
        const char *what;
        Plan plan;
        Request request;
        bool nmb_once;
        std::string ads_log;
        const char *state_line;
    } cases[] = {
        {"no realm", Plan{.ads_info = 1}, Request{.domain = "corp"}, false, rpc_ads, "winstate_error=success"},
        // The tool's first error line is what the state file shows.
        {"kinit fails", Plan{.kinit = "printf 'kinit: Password incorrect\\nmore\\n' >&2; exit 1"}, Request{}, true,
         rpc_ads, "WINIDoKrb5Login=kinit: Password incorrect\n"},
        {"ads join fails", Plan{.ads_join = "exit 1"}, Request{}, true,
         "[global]\nsecurity=ads\nworkgroup=CORP\nrealm=CORP.EXAMPLE.COM\n---\n"
         "[global]\nsecurity=ads\nworkgroup=CORP\nclient ldap sasl wrapping=sign\nrealm=CORP.EXAMPLE.COM\n---\n" +
             rpc_ads, "WINICheckAndJoinDomain=join domain fail\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // reboot and SetUp start each case from a fresh sandbox with the default tools, so tools()
        // must come after them to apply the case's plan.
        reboot();
        SetUp();
        tools(c.plan);
        ASSERT_EQ(join(c.request), 0) << state();
        EXPECT_EQ(read_or_empty("/tmp/smb.ads.log"), c.ads_log);
        EXPECT_EQ(sb().calls(kNmb).size(), c.nmb_once ? 1u : 0u);
        auto net = args_of(kNet);
        // Every fallback looks up a domain controller by workgroup.
        EXPECT_NE(std::find(net.begin(), net.end(), Args{"lookup", "dc", "CORP"}), net.end());
        EXPECT_EQ(global(), "[global]\n\tadmin users=@CORP\\Enterprise Admins,@CORP\\Domain Admins\n"
                            "\tserver string=NAS\n\tsecurity=domain\n\trealm=*\n\tworkgroup=CORP\n");
        EXPECT_NE(state().find(c.state_line), std::string::npos) << state();
        password_only_on_input();
    }
}

// With no workgroup found, the join fails before anything is written: smb.conf and the stored
// workgroup stay as they were and Samba is never stopped.
TEST_F(DomainJoinSandbox, AJoinThatFindsNoWorkgroupRestoresAndTestsTheController) {
    Plan p;
    p.nmb = false;
    tools(p);
    sb().write("/usr/kest/etc/private/workgroup", "Workgroup: KEEP\n");
    ASSERT_EQ(join({}), -1);
    EXPECT_EQ(failure_code, KLIB_ERR_DC_NOT_FOUND);
    EXPECT_EQ(sb().read(kSmbConf), kWorkgroupSmb);
    EXPECT_EQ(sb().read("/usr/kest/etc/private/workgroup"), "Workgroup: KEEP\n");
    EXPECT_TRUE(sb().calls(kSamba).empty());
    ASSERT_TRUE(wait_for(kDcTest, 1));
    // The controller test is started in the background, with an empty first argument because no
    // workgroup was found, then the realm.
    EXPECT_EQ(args_of(kDcTest), (std::vector<Args>{{"", "CORP.EXAMPLE.COM"}}));
    EXPECT_FALSE(log_matching(sb(), "KESTWinJoin1(").empty());
    EXPECT_NE(state().find("winstate_error=Can't get domain workgroup."), std::string::npos) << state();
}

TEST_F(DomainJoinSandbox, AClosedPort445RestoresSmbConf) {
    // The network module connects for real, on the sandbox's own loopback.
    sb().write(KEST_DOMAIN_INFO_FILE, "ads:dc_name=127.0.0.1\n");
    ASSERT_EQ(join({}, Port445::Closed), -1);
    EXPECT_EQ(failure_code, KLIB_ERR_DC_NOT_FOUND);
    EXPECT_EQ(sb().read(kSmbConf), kWorkgroupSmb);
    EXPECT_TRUE(sb().calls(kSamba).empty());
    EXPECT_NE(state().find("445/tcp is unreachable for DC. Please check the network and firewall settings."),
              std::string::npos)
        << state();
    // The state file and the log carry different wordings of the failure; exactly one log line
    // names the controller.
    EXPECT_EQ(log_matching(sb(), "445/tcp for DC [127.0.0.1] is unreachable. Please check your network or firewall "
                                 "settings.").size(),
              1u);
    ASSERT_TRUE(wait_for(kDcTest, 1));
    // Here the workgroup was already found, so the controller test gets CORP as well as the realm.
    EXPECT_EQ(args_of(kDcTest), (std::vector<Args>{{"CORP", "CORP.EXAMPLE.COM"}}));

    // A controller that answers on 445 keeps the join.
    reboot();
    SetUp();
    sb().write(KEST_DOMAIN_INFO_FILE, "ads:dc_name=127.0.0.1\n");
    // Only the listener differs from the first part, so it alone turns the failure into a success.
    ASSERT_EQ(join({}, Port445::Listening), 0) << state();
    EXPECT_TRUE(log_matching(sb(), "is unreachable").empty());

    // Where the port cannot be checked the join goes on.
    reboot();
    SetUp();
    sb().write(KEST_DOMAIN_INFO_FILE, "ads:dc_name=10.0.0.5\n");
    ASSERT_EQ(join({}, Port445::CannotTell), 0) << state();
    // The check cannot be made, the join still succeeds, and the log line carries the code
    // cannot_tell left.
    EXPECT_EQ(log_matching(sb(), "can't check 445/tcp for DC [10.0.0.5][0x0700").size(), 1u);
}

TEST_F(DomainJoinSandbox, LeaveUndoesTheMembership) {
    sb().write(kSmbConf, kOldMemberSmb);
    sb().write("/etc/nsswitch.conf",
               "passwd: files winbind ldap\nshadow: files winbind ldap\ngroup: files winbind ldap\n");
    // A leave is join 0 with the workgroup as domain; "WorkGroup" is written as WORKGROUP, the
    // realm becomes * and the password server goes.
    ASSERT_EQ(join({.join = 0, .domain = "WorkGroup", .user = "", .password = ""}), 0) << state();
    EXPECT_EQ(global(), "[global]\n\tserver string=NAS\n\tsecurity=user\n\trealm=*\n\tworkgroup=WORKGROUP\n");
    EXPECT_EQ(sb().read("/etc/nsswitch.conf"), "passwd: files\nshadow: files\ngroup: files\n");
    EXPECT_EQ(args_of(kSamba), (std::vector<Args>{{"stop"}, {"start"}}));
    EXPECT_NE(sb().read("/etc/kestinfo.conf").find("domainjoined=\"no\""), std::string::npos);
    EXPECT_EQ(read_or_empty("/tmp/dirsvs.log"), "dirsvs_leave --post domain OLD.EXAMPLE.COM 0\n");
    // A leave calls net not at all.
    EXPECT_TRUE(sb().calls(kNet).empty());
}

TEST_F(DomainJoinSandbox, BootTimeLeaveWithWinbindDownSucceeds) {
    sb().write(kSmbConf, kOldMemberSmb);
    sb().standin("/usr/kest/bin/wbinfo", {1, "", "", false, ""});
    // Every wbinfo call exits 1, so the domain SID cannot be had; with no_restart set the leave
    // still succeeds and leaves Samba alone.
    ASSERT_EQ(join({.join = 0, .no_restart = 1, .domain = "WorkGroup", .user = "", .password = ""}), 0) << state();
    EXPECT_EQ(global(), "[global]\n\tserver string=NAS\n\tsecurity=user\n\trealm=*\n\tworkgroup=WORKGROUP\n");
    EXPECT_TRUE(sb().calls(kSamba).empty());
    EXPECT_EQ(log_matching(sb(), "Failed to get domain sid.").size(), 1u);
    EXPECT_EQ(read_or_empty("/tmp/dirsvs.log"), "dirsvs_leave --post domain OLD.EXAMPLE.COM 0\n");
    EXPECT_NE(state().find("winstate_error=success"), std::string::npos) << state();
}

TEST_F(DomainJoinSandbox, NoRestartKeepsSambaDown) {
    ASSERT_EQ(join({.no_restart = 1}), 0) << state();
    // Samba stays stopped after a successful join when no_restart is set.
    EXPECT_EQ(args_of(kSamba), (std::vector<Args>{{"stop"}}));
}

TEST_F(DomainJoinSandbox, AFailureAfterTheStopHonoursNoRestart) {
    // No nsswitch.conf and none to copy: winbind cannot be switched on.
    for (int no_restart : {0, 1}) {
        SCOPED_TRACE(no_restart);
        reboot();
        SetUp();
        sb().remove("/etc/nsswitch.conf");
        ASSERT_EQ(join({.no_restart = no_restart}), -1);
        EXPECT_EQ(sb().read(kSmbConf), kWorkgroupSmb);
        // The stop has already happened when the failure comes, so Samba is started again only
        // when no_restart is 0.
        EXPECT_EQ(args_of(kSamba), (no_restart ? std::vector<Args>{{"stop"}} : std::vector<Args>{{"stop"}, {"start"}}));
        EXPECT_NE(state().find("winstate_error=Error System."), std::string::npos) << state();
    }
}

TEST_F(DomainJoinSandbox, RefusedNamesChangeNothing) {
    // Each of these characters, a double quote and a single backslash among them, is refused
    // inside a workgroup name before any file is touched.
    for (char ch : std::string("\";=><*+:\\|?,[]/")) {
        SCOPED_TRACE(std::string(1, ch));
        ASSERT_EQ(join({.join = 0, .domain = std::string("WORK") + ch + "GROUP"}), -1);
        EXPECT_NE(state().find("winstate_error=Invalid workgroup name."), std::string::npos) << state();
        EXPECT_EQ(sb().read(kSmbConf), kWorkgroupSmb);
        EXPECT_FALSE(sb().exists(std::string(kSmbConf) + ".bak"));
    }
    // A line end in any name of a request would add its own directives.
    const Request injected[] = {
        {.domain = "corp.example.com\n\tinclude = /tmp/x"},
        {.user = "admin\nx"},
        {.server = "10.0.0.5\n\tlogon script = x"},
        {.realm = "CORP\rX"},
        {.workgroup = "CORP\n"},
        {.join = 0, .domain = "WORK\nGROUP"},
    };
    // A line end or carriage return anywhere is refused with a different state text from the
    // characters above, and before net is ever called.
    for (const Request &r : injected) {
        ASSERT_EQ(join(r), -1);
        EXPECT_NE(state().find("winstate_error=Error System."), std::string::npos) << state();
        EXPECT_EQ(sb().read(kSmbConf), kWorkgroupSmb);
        EXPECT_FALSE(sb().exists(std::string(kSmbConf) + ".bak"));
        EXPECT_TRUE(sb().calls(kNet).empty());
    }
    // Across every refused request, Samba was never stopped.
    EXPECT_TRUE(sb().calls(kSamba).empty());
}

TEST_F(DomainJoinSandbox, MovingToAnotherDomainAnnouncesTheLeaveFirst) {
    sb().write(kSmbConf, kOldMemberSmb);
    // Moving from OLD.EXAMPLE.COM to CORP posts the leave event for the old realm before the join
    // event for the new one.
    ASSERT_EQ(join({}), 0) << state();
    EXPECT_EQ(read_or_empty("/tmp/dirsvs.log"),
              "dirsvs_leave --post domain OLD.EXAMPLE.COM 0\ndirsvs_join --post domain CORP.EXAMPLE.COM 0\n");
    // The same domain again is no change.
    sb().remove("/tmp/dirsvs.log");
    ASSERT_EQ(join({}), 0) << state();
    EXPECT_FALSE(sb().exists("/tmp/dirsvs.log"));
}

TEST_F(DomainJoinSandbox, AFullJoinStoresTheAccountAndRefreshesTheLists) {
    sb().write(KEST_DOMAIN_USER_LIST, "OLD\\bob\n");
    sb().write(KEST_DOMAIN_GROUP_LIST, "OLD\\staff\n");
    // join 1 is the full join: it stores the winbind account and refreshes the user and group
    // lists.
    ASSERT_EQ(join({.join = 1}), 0) << state();
    auto net = sb().calls(kNet);
    ASSERT_FALSE(net.empty());
    bool stored = false;
    // Four arguments pick out the setauthuser call; its password must come only on the input.
    for (auto &c : net)
        if (c.argv.size() == 4 && c.argv[1] == "setauthuser") {
            EXPECT_EQ(c.argv, (Args{kNet, "setauthuser", "-U", "admin"}));
            EXPECT_EQ(c.input, std::string(kSecret) + "\n");
            stored = true;
        }
    EXPECT_TRUE(stored);
    // The refresh runs on after the call and ends with the tdb backup.
    ASSERT_TRUE(wait_for(kSamba, 3));
    EXPECT_EQ(args_of(kSamba).back(), (Args{"bkptdb"}));
    EXPECT_EQ(log_matching(sb(), "backup tdb").size(), 1u);
}

// The refresh after a full join waits for root's winbindd. Another local
// user's process named so is no sign it started: the wait runs out as
// without one.
class DomainJoinWinbinddSandbox : public DomainJoinSandbox {
protected:
    // Whether the refresh gave up waiting for winbindd, with `name` started
    // as given before the join.
    bool waited_in_vain(const char *name, Posing how, bool as_other_user) {
        StandIn live;
        live.script = kest::test::kLivePsScript;
        sb().standin("/bin/ps", live);
        // The process is started in one sandboxed call and left running after it, so it exists
        // while the join's refresh waits; 1 means it never started, which fails the check below.
        const auto started = sb().call([&] {
            NamedProcess daemon(name, how, as_other_user);
            if (!daemon.running()) return 1;
            daemon.leave_running();
            return 0;
        });
        EXPECT_EQ(started.value, 0);
        EXPECT_EQ(join({.join = 1}), 0) << state();
        EXPECT_TRUE(wait_for(kSamba, 3));
        // The log text is matched exactly as the refresh writes it; one line means the wait ran
        // out.
        return log_matching(sb(), "waitting winbindd start error").size() == 1u;
    }
};

TEST_F(DomainJoinWinbinddSandbox, AUsersProcessWithArgv0WinbinddIsNone) {
    // A process of another user whose argv[0] reads winbindd.
    EXPECT_TRUE(waited_in_vain("winbindd", Posing::kArgv0, true));
}

TEST_F(DomainJoinWinbinddSandbox, AUsersProcessNamedWinbinddIsNone) {
    // A process of another user running through a link named winbindd.
    EXPECT_TRUE(waited_in_vain("winbindd", Posing::kLink, true));
}

TEST_F(DomainJoinWinbinddSandbox, RootsWinbinddEndsTheWait) {
    // The same link run as root does end the wait, so the log line must be absent.
    EXPECT_FALSE(waited_in_vain("winbindd", Posing::kLink, false));
}

TEST_F(DomainJoinSandbox, SmbConfRewriteFailsWhenNothingWasWritten) {
    auto r = sb().call([] {
        KEST_WIN_JOIN_INFO info{};
        info.join = 1;
        char domain[] = "CORP";
        info.domain = domain;
        std::strcpy(info.realm, "CORP.EXAMPLE.COM");
        // ADS without a workgroup, none stored: not written, and a code says
        // so.
        KLIBCErrorSet(kStale);
        // The first call has neither a given nor a stored workgroup; adding the workgroup is the
        // only change that makes the second call succeed.
        REQUIRE(ErrWINISmbConfModify1(&info, 1, 0) == -1 && KLIBCErrorGet() != kStale);
        std::strcpy(info.workgroup, "CORP");
        REQUIRE(ErrWINISmbConfModify1(&info, 1, 0) == 0);
        return 0;
    });
    ASSERT_TRUE(r.exited);
    EXPECT_EQ(r.value, 0);
    // An smb.conf without a [global] section: the leave's rewrite has nowhere to write.
    sb().write(kSmbConf, "[homes]\n\tpath=/home\n");
    r = sb().call([] {
        KEST_WIN_JOIN_INFO info{};
        char domain[] = "WORKGROUP";
        info.domain = domain;
        KLIBCErrorSet(kStale);
        return ErrWINISmbConfModify1(&info, 0, 0) == -1 ? KLIBCErrorGet() : 0;
    });
    ASSERT_TRUE(r.exited);
    EXPECT_EQ(r.value, KLIB_ERR_NOT_FOUND);
    EXPECT_EQ(sb().read(kSmbConf), "[homes]\n\tpath=/home\n");
    // The log text is matched exactly as the code writes it, once per failed rewrite.
    EXPECT_EQ(log_matching(sb(), "KLIBCFileSetSection error [no glbal section]!!").size(), 1u);
}

// A member whose SID cannot be had (Samba off) gets no admin groups, and
// the failure says so, whatever code an earlier call left.
TEST_F(DomainJoinSandbox, AdminGroupsWithoutTheDomainSidFailWithACode) {
    // A member smb.conf and a winbindd pid file, but with runsamba set to "no"
    // KESTWinSambaIsEnabled does not report Samba as on, so no SID lookup can succeed.
    sb().write(kSmbConf, "[global]\n\tworkgroup=CORP\n\tsecurity=ads\n\trealm=CORP.EXAMPLE.COM\n");
    sb().write("/var/run/winbindd.pid", "1\n");
    sb().write("/etc/kestinfo.conf", "runsamba=\"no\"\n");
    auto r = sb().call([] {
        REQUIRE(KESTWinSambaIsEnabled() != 1);
        KLIBCErrorSet(kStale);
        return KESTGroupAddDomainAdminGrp() == -1 ? KLIBCErrorGet() : 0;
    });
    ASSERT_TRUE(r.exited) << r.err;
    EXPECT_EQ(r.value, KLIB_ERR_NOT_FOUND);
    // No admin users line is added, so [global] stays byte for byte as written.
    EXPECT_EQ(global(), "[global]\n\tworkgroup=CORP\n\tsecurity=ads\n\trealm=CORP.EXAMPLE.COM\n");
}

// The restore of a failed join puts back only [global] as the join's copy
// holds it, on smb.conf as it is now: a share created during the join stays
// served, one deleted during it stays gone; the copy goes.
TEST_F(DomainJoinSandbox, TheRestoreKeepsTheShareChangesMadeDuringTheJoin) {
    // The join's copy holds the header comment, the workgroup [global], [homes] and an [old]
    // share.
    const std::string copy = std::string("# by hand\n") + kWorkgroupSmb + "[old]\n\tpath=/volume1/old\n";
    sb().write(std::string(kSmbConf) + ".bak", copy);
    // As the join left it, with a share created and one deleted meanwhile.
    sb().write(kSmbConf, std::string("# by hand\n") + kOldMemberSmb + "[docs]\n\tpath=/volume1/docs\n");
    auto r = sb().call([] { return KESTWinJoinRestore(); });
    ASSERT_TRUE(r.exited) << r.err;
    EXPECT_EQ(r.value, 0);
    // The result takes [global] from the copy and everything else from the current file: the
    // header, [homes] and [docs] stay, while [old] is not brought back.
    EXPECT_EQ(sb().read(kSmbConf), std::string("# by hand\n") + kWorkgroupSmb + "[docs]\n\tpath=/volume1/docs\n");
    EXPECT_FALSE(sb().exists(std::string(kSmbConf) + ".bak"));
}
