/*
 * Joins the host to a Windows domain or takes it out of one, as the request asks. The request is
 * copied, its names are upper-cased and checked for control characters, and smb.conf and the
 * domain files are saved as .bak copies before anything changes. A join tries ADS first and falls
 * back to RPC; a failed join restores the files. On success Samba is stopped or restarted around
 * the nsswitch change, a join refreshes the domain user and group lists in a detached process, and
 * the plug-ins are told. Each step's outcome goes to KESTWinState1Set.
 */
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <strings.h>

#include "domain_join_internal.h"
#include "kestcoreptr.hpp"
#include "kestdomainjoin.h"
#include "kestguard.hpp"
#include "kestsleep.hpp"
#include "kestuser.h"
#include "kestproc.hpp"

namespace {

using namespace kest::sdk::domain;

// kFn names the function in log lines and kStep names the step in the state record; the two hold
// the same text.
constexpr char kFn[] = "KESTWinJoin1";
constexpr char kStep[] = "KESTWinJoin1";
// Characters that a leave request may not have in its domain name.
constexpr char kLeaveRefused[] = "\";=><*+:\\|?,[]/";
constexpr char kCp[] = "/bin/cp";
// The controller's SMB port is probed with a 5-second limit.
constexpr int kSmbPort = 445;
constexpr int kSmbPortSeconds = 5;
constexpr int kWinbinddWaitSeconds = 5;

// Child options that send input, output and errors all to /dev/null.
kest::Options quiet() {
    kest::Options o;
    o.input = kest::Input::DevNull;
    o.output = kest::Output::DevNull;
    o.errors = kest::Errors::DevNull;
    return o;
}

// True when the run did not succeed under the rule that any non-zero exit fails.
bool fails(const kest::Result &r) { return !r.ok(kest::Policy::AnyNonZeroFails); }

// Common exit for missing or malformed request fields: it sets the invalid-argument error, marks
// the step a system error and always returns -1.
int fail_bad_parameters() {
    KEST_LOG_FN(LOG_ERR, kFn, "bad parameters");
    KEST_SET_ERROR(KLIB_ERR_INVALID_ARG);
    KESTWinState1Set(kStep, kSystemError);
    return -1;
}

// Upper-cases a name into at most size - 1 bytes; false when it cannot.
bool upper(const std::string &in, std::size_t size, std::string &out) {
    // A count of size or more means the result and its terminator did not fit; e.g. with size
    // 1024, a count of 1024 is refused and 1023 is kept.
    std::string buf(size, '\0');
    const int n = KLIBCUnicodeUTF8StrUpper(in.c_str(), buf.data(), static_cast<int>(size));
    if (n < 0 || static_cast<std::size_t>(n) >= size) {
        // A negative return keeps whatever error the call set; only the too-long case sets one
        // here.
        if (n >= 0) KEST_SET_ERROR(KLIB_ERR_BUF_TOO_SMALL);
        KEST_LOG_FN(LOG_ERR, kFn, "KLIBCUnicodeUTF8StrUpper error:%x\n", static_cast<unsigned>(KLIBCErrorGet()));
        return false;
    }
    // Assigning from c_str stops at the first NUL and drops the buffer's unused tail.
    out.assign(buf.c_str());
    return true;
}

// Upper-cases a fixed-size field in place; an empty field, or one whose upper-case form would not
// fit, is left as it was.
void upper_field(char *field_buf, std::size_t size) {
    std::string upper_text;
    if (field_buf[0] && upper(field_buf, size, upper_text))
        std::snprintf(field_buf, size, "%s", upper_text.c_str());
}

// Copies the file to its ".bak" beside it, any older copy removed first.
bool save(const std::string &path) {
    const std::string bak = path + ".bak";
    ::unlink(bak.c_str());
    // cp runs with every stream on /dev/null; the quoted command line is rebuilt only for the log.
    kest::Result r = kest::run(kest::Argv{{kCp, "-f", path, bak}}, quiet());
    if (!fails(r)) return true;
    const std::string line = std::string(kCp) + " -f \"" + path + "\" \"" + bak + "\" > /dev/null 2>&1";
    KEST_LOG_BARE(LOG_ERR, "run system [%s] failed! return value is [%d]\n", line.c_str(), r.wait_status());
    return false;
}

// Saves smb.conf and those domain files that exist; a missing one is skipped, and a failed copy
// stops the whole backup.
bool save_all() {
    if (!save(KEST_SMB_CONF_FILE)) return false;
    for (const char *name : {"workgroup", "domain_user", "domain_group", "domain_group_member"}) {
        const std::string path = std::string(KEST_DOMAIN_PRIVATE_DIR) + "/" + name;
        if (::access(path.c_str(), F_OK) == 0 && !save(path)) return false;
    }
    return true;
}

void set_field(char *buf, std::size_t size, const std::string &text) { std::snprintf(buf, size, "%s", text.c_str()); }

bool has_dot(const std::string &s) { return s.find('.') != std::string::npos; }

// The "Realm" of the controller's report: 1 read, 0 empty, -1 unreadable.
int adsinfo_realm(std::string &realm) {
    kest::ListPtr keys(KLIBCSzListAlloc(64));
    kest::HashPtr h(KLIBCSzHashAlloc(1024));
    if (!keys || !h || KLIBCSzListPush(kest::inout(keys), "Realm") < 0) {
        KEST_SET_ERROR(KLIB_ERR_OUT_OF_MEMORY);
        return -1;
    }
    // Parses the adsinfo report with colon, space and tab as separators, for the keys listed.
    if (KLIBCFileGetKeys(KEST_DOMAIN_ADSINFO_FILE, keys.get(), kest::inout(h), ": \t") < 0) return -1;
    const char *value = KLIBCSzHashGetValue(h.get(), "Realm");
    realm = value ? value : "";
    while (!realm.empty() && (realm.back() == ' ' || realm.back() == '\t')) realm.pop_back();
    return realm.empty() ? 0 : 1;
}

// A controller's NetBIOS workgroup into the copy; false when none was
// found or the answer cannot stand in smb.conf.
bool workgroup_of(JoinCopy &c, const char *servers) {
    char wg[128] = "";
    // No answer, or an empty name, leaves the copy untouched.
    if (WINIWorkgroup(wg, sizeof wg, servers) != 0 || !wg[0]) return false;
    if (has_control(wg)) {
        KESTWinState1Set("WINIWorkgroup", kSystemError);
        return false;
    }
    set_field(c.info.workgroup, sizeof c.info.workgroup, wg);
    return true;
}

// The port check of the controller last recorded for the join: false only
// when it is fresh and does not answer.
bool controller_answers(const char *server_key, const char *time_key) {
    char dc[1024] = "";
    // When no controller can be read for these keys, the check passes.
    if (KESTWinDomainInfoGet(server_key, time_key, dc, sizeof dc) != 1) return true;
    const int connected = net_is_connected(dc, kSmbPort, kSmbPortSeconds);
    // A check that could not run is logged and also passes; only a definite 0 fails the join.
    if (connected < 0) {
        KEST_LOG_ERR("can't check 445/tcp for DC [%s]" KEST_ERR_FMT, dc, KEST_ERR_ARGS);
        return true;
    }
    if (connected == 1) return true;
    KEST_LOG_ERR("445/tcp for DC [%s] is unreachable. Please check your network or firewall settings.", dc);
    KESTWinState1Set(kStep, "445/tcp is unreachable for DC. Please check the network and firewall settings.");
    KEST_SET_ERROR(KLIB_ERR_DC_NOT_FOUND);
    return false;
}

// Result of one join method: Fallback asks the caller to try RPC join, while Failed ends the join
// with a restore.
enum class Attempt { Joined, Fallback, Failed };

// Fills in the realm from the adsinfo report. It asks the given servers first, or else the
// workgroup with -w and then -S. It sets c.info.realm only to a usable value that differs from it
// ignoring case, and leaves it unchanged on any failure.
void find_realm(JoinCopy &c) {
    const std::string server = c.info.server;
    const std::string workgroup = c.info.workgroup;
    bool asked = !server.empty() && KESTWinAdsInfoQuery(server.c_str()) == 0;
    if (!asked && !workgroup.empty()) {
        for (const char *how : {"-w", "-S"}) {
            if (!fails(run_into({kNetTool, "ads", "info", how, workgroup}, KEST_DOMAIN_ADSINFO_FILE, nullptr, false))) {
                asked = true;
                break;
            }
        }
    }
    if (!asked) {
        KEST_LOG_FN(LOG_ERR, kFn, "can't get ads realm");
        return;
    }
    std::string realm;
    const int read = adsinfo_realm(realm);
    if (read < 0) {
        KEST_LOG_FN(LOG_ERR, kFn, "can't open file adsinfo, error is [%d]", errno);
    } else if (read == 0) {
        KEST_LOG_ERR("get empty realm");
    } else if (has_control(realm) || realm.size() >= sizeof c.info.realm) {
        // A realm that would not stay one line of smb.conf and krb5.conf.
        KESTWinState1Set(kStep, kSystemError);
    } else if (::strcasecmp(realm.c_str(), c.info.realm) != 0) {
        set_field(c.info.realm, sizeof c.info.realm, realm);
        KEST_LOG_ERR("write realm = %s", c.info.realm);
        KEST_LOG_ERR("ads join: get FQDN=%s", c.info.realm);
    }
}

// ADS join: finds the realm, KDC address and NetBIOS workgroup as far as needed, logs in with
// Kerberos and writes the ADS configuration. Missing credentials or a value it cannot find give
// Fallback; only a silent controller after configuration gives Failed.
Attempt ads_attempt(JoinCopy &c) {
    KEST_LOG_ERR("Use ads join");
    // A domain name with no dot is taken as the NetBIOS workgroup when none was given.
    if (!has_dot(c.domain) && !c.info.workgroup[0]) set_field(c.info.workgroup, sizeof c.info.workgroup, c.domain);
    if (c.user.empty() || c.password.empty()) {
        KEST_LOG_ERR("ads join:invalid parameter");
        return Attempt::Fallback;
    }
    if (c.info.realm[0]) {
        KEST_LOG_ERR("ads join: use FQDN=%s", c.info.realm);
    } else {
        find_realm(c);
        if (!c.info.realm[0]) {
            // Without a realm from the report, a dotted domain name that fits is used instead;
            // e.g. AD.CORP becomes the realm, while CORP falls back to RPC.
            if (!has_dot(c.domain) || c.domain.size() >= sizeof c.info.realm) {
                KEST_LOG_FN(LOG_ERR, kFn, "ads get FQDN name fail");
                return Attempt::Fallback;
            }
            set_field(c.info.realm, sizeof c.info.realm, c.domain);
            KEST_LOG_ERR("ads join: use FQDN=%s", c.info.realm);
        }
    }

    // Sized like dc_ip, so whatever is read here fits the field.
    char kdc[sizeof c.info.dc_ip] = "";
    // The KDC address is kept only when the LDAP search for the realm succeeds, an address is read
    // and it has no control characters once line ends are stripped; a failure here is logged but
    // does not stop the join.
    if (KESTWinISearchLDAP(c.info.realm) == 1 && KESTWinIGetKDCIP(kdc, sizeof kdc) == 1 &&
        !has_control(without_line_ends(kdc))) {
        set_field(c.info.dc_ip, sizeof c.info.dc_ip, without_line_ends(kdc));
        KEST_LOG_ERR("ads join: get dc ip=%s", c.info.dc_ip);
    } else {
        KEST_LOG_ERR("ads join: dc ip failed");
    }

    const std::string server = c.info.server;
    // An empty server or one holding '*' allows any controller, which opens the wider searches
    // below.
    const bool any_server = server.empty() || server.find('*') != std::string::npos;
    if (c.info.workgroup[0]) {
        KEST_LOG_ERR("ads join: use domain netbios name=%s", c.info.workgroup);
    } else {
        bool found = !server.empty() && workgroup_of(c, server.c_str());
        // With any controller allowed, the workgroup is asked of the KDC address if there is one,
        // then of the realm.
        if (!found && any_server)
            found = (c.info.dc_ip[0] && workgroup_of(c, c.info.dc_ip)) || workgroup_of(c, c.info.realm);
        if (!found) {
            KEST_LOG_ERR("ads join: query netbios name failed");
            return Attempt::Fallback;
        }
    }

    // Kerberos login is tried with flag 1, then retried with 0 only when the named server list
    // holds '*'.
    if (WINIDoKrb5Login(&c.info, 1) != 0) {
        if (!any_server || server.empty()) {
            KEST_LOG_ERR("krb5 login with ip failed");
            return Attempt::Fallback;
        }
        if (WINIDoKrb5Login(&c.info, 0) != 0) {
            KEST_LOG_ERR("krb5 login without ip failed");
            return Attempt::Fallback;
        }
    }

    // The configuration is written with flag 0 first and with 1 if that fails; both failing falls
    // back to RPC.
    if (WINIAdsJoinSetConf(&c.info, 0) != 0 && WINIAdsJoinSetConf(&c.info, 1) != 0) return Attempt::Fallback;
    return controller_answers("ads:dc_name", "ads:mtime") ? Attempt::Joined : Attempt::Failed;
}

// RPC join: finds the NetBIOS workgroup if needed, records the controller address, joins and
// rewrites smb.conf. Every failure here is final; it never returns Fallback.
Attempt rpc_attempt(JoinCopy &c) {
    KEST_LOG_ERR("Use rpc join");
    if (c.domain.empty() || c.user.empty() || c.password.empty()) {
        KEST_LOG_ERR("rpc join:invalid parameter");
        return Attempt::Failed;
    }
    const std::string server = c.info.server;
    if (c.info.workgroup[0]) {
        KEST_LOG_ERR("rpc join: use NetBios name=%s", c.info.workgroup);
    } else {
        bool found = !server.empty() && workgroup_of(c, server.c_str());
        if (!found && (server.empty() || server.find('*') != std::string::npos)) {
            if (!has_dot(c.domain)) {
                set_field(c.info.workgroup, sizeof c.info.workgroup, c.domain);
                // set_field truncates, so a dotless domain counts as the workgroup only when it
                // fits the field whole.
                found = c.domain.size() < sizeof c.info.workgroup;
            } else if (c.info.dc_ip[0]) {
                found = workgroup_of(c, c.info.dc_ip);
            } else if (c.info.realm[0]) {
                found = workgroup_of(c, c.info.realm);
            }
        }
        if (!found) {
            KEST_LOG_ERR("rpc join: query netbios name failed");
            KEST_SET_ERROR(KLIB_ERR_DC_NOT_FOUND);
            return Attempt::Failed;
        }
    }
    const std::string workgroup = c.info.workgroup;
    // The controller address is written to the PDC IP file by lookup dc, or by lookup pdc when
    // that fails; the second result is not checked.
    if (fails(run_into({kNetTool, "lookup", "dc", workgroup}, KEST_DOMAIN_PDC_IP_FILE, nullptr, false)))
        run_into({kNetTool, "lookup", "pdc", workgroup}, KEST_DOMAIN_PDC_IP_FILE, nullptr, false);
    if (WINICheckAndJoinDomain(&c.info, 0, 0) != 0) {
        KEST_LOG_FN(LOG_ERR, kFn, "rpc join failed\n");
        return Attempt::Failed;
    }
    if (ErrWINISmbConfModify1(&c.info, 0, 0) != 0) {
        KEST_LOG_FN(LOG_ERR, kFn, "modify configuration failed\n");
        KESTWinState1Set("WININt4Join", kSystemError);
        return Attempt::Failed;
    }
    return controller_answers("rpc:desthost", "rpc:mtime") ? Attempt::Joined : Attempt::Failed;
}

// Names handed to the controller test that runs on in the background.
struct DcTest {
    std::string workgroup, realm;
};

// Body of the detached process: runs the controller test quietly and ignores its result.
int run_dc_test(void *arg) {
    const DcTest *t = static_cast<const DcTest *>(arg);
    kest::run(kest::Argv{{kDcTestTool, t->workgroup, t->realm}}, quiet());
    return 0;
}

// A join that failed before Samba was touched: the controller test runs
// on in the background for the diagnosis, the files go back.
int fail_before_samba(const JoinCopy &c) {
    DcTest t{c.info.workgroup, c.info.realm};
    detach(run_dc_test, &t);
    KEST_LOG_BARE(LOG_ERR, KEST_FN_FMT ", Restore", KEST_FN_ARGS(kFn));
    KESTWinJoinRestore();
    return -1;
}

// A failure once Samba was stopped: the files go back and Samba starts
// again, unless the caller keeps it down.
int fail_after_stop(const JoinCopy &c) {
    KESTWinState1Set(kStep, kSystemError);
    KEST_LOG_BARE(LOG_ERR, KEST_FN_FMT ", Restore", KEST_FN_ARGS(kFn));
    KESTWinJoinRestore();
    if (!c.info.no_restart) KESTWinSambaServiceSet(1);
    return -1;
}

// Detached after a join: waits for root's winbindd, checking once a second; with
// kWinbinddWaitSeconds at 5 that is six checks over about five seconds. It then force-rebuilds the
// domain group and user databases, which fetches fresh lists, and backs up the tdb files. A
// timeout is logged and the rebuild goes ahead anyway.
int refresh_lists(void *) {
    int waited = 0;
    // Root's winbindd: a user's process named so is no sign it started.
    while (kest::root_process_running("winbindd") != 1) {
        if (++waited > kWinbinddWaitSeconds) {
            KEST_LOG_ERR("waitting winbindd start error");
            break;
        }
        kest::sleep_ms(1000);
    }
    KESTGroupDBDomainRebuild(1);
    KESTUserDBDomainRebuild(1);
    KEST_LOG_ERR("backup tdb");
    kest::run(kest::Argv{{kSambaScript, "bkptdb"}}, quiet());
    return 0;
}

// The host's membership before the request, kept so that the plug-ins can announce a leave of the
// old domain.
struct Previous {
    char name[1024] = "";
    char sid[256] = "";
    int member = 0;
};

// Finishes a join or a leave. from_start, used by a join, first stops Samba and sets nsswitch to
// 1; if that stop fails, the files are restored and no restart is needed. Samba is then started
// unless no_restart is set.
int complete(JoinCopy &c, const Previous &prev, bool from_start) {
    if (from_start) {
        if (KESTWinSambaServiceSet(0) != 1) {
            KEST_LOG_FN(LOG_ERR, kFn, "stop samba service failed\n");
            KESTWinState1Set(kStep, kSystemError);
            KEST_LOG_BARE(LOG_ERR, KEST_FN_FMT ", Restore", KEST_FN_ARGS(kFn));
            KESTWinJoinRestore();
            return -1;
        }
        kest::sleep_ms(1000);
        if (KESTWinNsswitchSet(1) != 0) {
            KEST_LOG_FN(LOG_ERR, kFn, "modify nsswitch failed\n");
            return fail_after_stop(c);
        }
    }
    if (!c.info.no_restart && KESTWinSambaServiceSet(1) != 1) {
        KEST_LOG_FN(LOG_ERR, kFn, "KestWinNetwork fail");
        return fail_after_stop(c);
    }
    // Only a join value of exactly 1 stores the credentials and drops both domain lists, so the
    // detached refresh must build them anew.
    if (c.info.join == 1) {
        KESTWinSetAuthUser(c.user.c_str(), c.password.c_str());
        ::unlink(KEST_DOMAIN_GROUP_LIST);
        ::unlink(KEST_DOMAIN_USER_LIST);
        if (!detach(refresh_lists, nullptr)) KEST_LOG_ERR("fork process to get domain user/group info fail");
    }
    ::unlink(kCannotConnectMarker);
    // The plug-ins get the state read before the change; their result does not affect this call.
    KESTWinDirsvsPluginRun(prev.name, prev.sid, prev.member);
    // A failed record is only logged; the step is still marked a success.
    if (KESTWinDomainJoinedSet(c.info.join ? 1 : 0) != 0)
        KEST_LOG_ERR("Failed to save domain info." KEST_ERR_FMT, KEST_ERR_ARGS);
    KESTWinState1Set(kStep, "success");
    return 0;
}

// Leave: stops Samba unless no_restart is set, sets nsswitch to 0, rewrites smb.conf and then
// finishes through complete without stopping again. A failed stop returns before any change and
// without a restore.
int leave(JoinCopy &c, const Previous &prev) {
    if (!c.info.no_restart && KESTWinSambaServiceSet(0) != 1) {
        KEST_LOG_FN(LOG_ERR, kFn, "win network error:%x", static_cast<unsigned>(KLIBCErrorGet()));
        KESTWinState1Set(kStep, kSystemError);
        return -1;
    }
    if (KESTWinNsswitchSet(0) != 0) {
        KEST_LOG_FN(LOG_ERR, kFn, "modify nsswitch failed");
        return fail_after_stop(c);
    }
    if (ErrWINISmbConfModify1(&c.info, 0, 0) != 0) {
        KEST_LOG_FN(LOG_ERR, kFn, "modify smb failed:%x", static_cast<unsigned>(KLIBCErrorGet()));
        return fail_after_stop(c);
    }
    return complete(c, prev, false);
}

// Checks and copies the request, records the prior membership, saves the files, then either leaves
// or tries ADS and then RPC join. Every return sets the step state.
int win_join1(const KEST_WIN_JOIN_INFO *request) {
    KESTWinState1Set(kStep, "start");
    if (!request) return fail_bad_parameters();

    Previous prev;
    // The prior membership is read before anything changes, for the announcement at the end.
    if (WINIQuery1(prev.name, sizeof prev.name, &prev.member, nullptr) != 0) {
        KEST_LOG_ERR("Failed to get domain info.");
        KESTWinState1Set(kStep, kSystemError);
        return -1;
    }
    if (prev.member && KESTWinDomSidGet(prev.sid, sizeof prev.sid) != 1) {
        KEST_LOG_ERR("Failed to get domain sid.");
        prev.sid[0] = '\0';
        // A host leaves also when its domain is out of reach (at boot,
        // with winbind down): only a join needs the SID it replaces.
        if (request->join) {
            KESTWinState1Set(kStep, kSystemError);
            return -1;
        }
    }

    if (!request->domain || !request->user || !request->password) return fail_bad_parameters();
    JoinCopy c(*request);
    std::string domain;
    // The domain is upper-cased into at most 1023 bytes; a longer result fails the request.
    if (!upper(c.domain, 1024, domain)) {
        KESTWinState1Set(kStep, kSystemError);
        return -1;
    }
    c.domain = domain;
    c.sync();
    upper_field(c.info.realm, sizeof c.info.realm);
    upper_field(c.info.workgroup, sizeof c.info.workgroup);
    // A line end in any name would add directives to smb.conf or krb5.conf.
    if (has_control(c.domain) || has_control(c.user) || has_control(c.info.server) || has_control(c.info.realm) ||
        has_control(c.info.workgroup))
        return fail_bad_parameters();
    // A leave refuses a domain holding any kLeaveRefused character, such as a slash or backslash,
    // with its own state text.
    if (!c.info.join && c.domain.find_first_of(kLeaveRefused) != std::string::npos) {
        KEST_LOG_FN(LOG_ERR, kFn, "bad parameters\n");
        KEST_SET_ERROR(KLIB_ERR_INVALID_ARG);
        KESTWinState1Set(kStep, "Invalid workgroup name.");
        return -1;
    }

    // The backups are taken before either path changes anything.
    if (!save_all()) {
        KEST_LOG_FN(LOG_ERR, kFn, "backup files failed\n");
        KESTWinState1Set(kStep, kSystemError);
        return -1;
    }
    if (!c.info.join) return leave(c, prev);

    Attempt a = ads_attempt(c);
    // Only a Fallback from ADS tries RPC; a Failed ADS attempt goes straight to the restore.
    if (a == Attempt::Fallback) a = rpc_attempt(c);
    if (a != Attempt::Joined) return fail_before_samba(c);
    // A successful join completes from the start: Samba is stopped, nsswitch is set, then Samba is
    // restarted.
    return complete(c, prev, true);
}

}  // namespace

extern "C" int KESTWinJoin1(const KEST_WIN_JOIN_INFO *pInfo) noexcept { return KEST_GUARDED(-1, win_join1(pInfo)); }
