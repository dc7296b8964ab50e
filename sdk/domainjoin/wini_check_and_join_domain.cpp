/*
 * Joins the machine to a domain in two steps: it writes a temporary Samba configuration holding
 * only the security settings, then runs the net tool's ads or rpc join against that file. The
 * password is fed through run_into, which also writes the tool's output to the last-join file. For
 * ADS, a failed join is tried once more against the first listed server. The temporary
 * configuration is unlinked on every exit, and the password copy is zeroed.
 */
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "domain_join_internal.h"
#include "kestdomainjoin.h"
#include "kestguard.hpp"
#include "kestrewrite.hpp"

namespace {

using namespace kest::sdk::domain;

constexpr char kStep[] = "WINICheckAndJoinDomain";

// Writes one [global] section. ADS mode writes security=ads, the workgroup, sign wrapping only
// when signing is exactly 1, and the realm. The other mode writes security=domain with realm=*. A
// password server line follows only when the server field is non-empty. Any failed fprintf or
// rewrite step gives false.
bool write_smb_ads(const KEST_WIN_JOIN_INFO *info, bool ads, int signing) {
    const std::string workgroup = field(info->workgroup, sizeof info->workgroup);
    const std::string realm = field(info->realm, sizeof info->realm);
    const std::string server = field(info->server, sizeof info->server);
    kest::RewriteStatus st =
        kest::atomic_rewrite(KEST_SMB_ADS_FILE, kest::RewriteOwner::given(0, 0, 0644), [&](FILE *f) {
            bool ok = std::fprintf(f, "[global]\n") >= 0;
            if (ads) {
                ok = ok && std::fprintf(f, "security=ads\n") >= 0 &&
                     std::fprintf(f, "workgroup=%s\n", workgroup.c_str()) >= 0;
                if (signing == 1) ok = ok && std::fprintf(f, "client ldap sasl wrapping=sign\n") >= 0;
                ok = ok && std::fprintf(f, "realm=%s\n", realm.c_str()) >= 0;
            } else {
                ok = ok && std::fprintf(f, "security=domain\n") >= 0 &&
                     std::fprintf(f, "workgroup=%s\n", workgroup.c_str()) >= 0 && std::fprintf(f, "realm=*\n") >= 0;
            }
            if (!server.empty()) ok = ok && std::fprintf(f, "password server=%s\n", server.c_str()) >= 0;
            return ok;
        });
    if (st.ok()) return true;
    // A failure at the temp-file or stream step always records a system error; a failure at a
    // later step records one only in ADS mode.
    if (st.step == kest::RewriteStep::kTemp || st.step == kest::RewriteStep::kStream) {
        KEST_LOG_ERR("can't open smb.ads");
        KESTWinState1Set(kStep, kSystemError);
    } else {
        KEST_LOG_ERR("write smb.ads fail");
        if (ads) KESTWinState1Set(kStep, kSystemError);
    }
    return false;
}

int check_and_join_domain(const KEST_WIN_JOIN_INFO *info, int ads, int signing) {
    KEST_CHECK_PTR(info, -1);
    KEST_CHECK_PTR(info->user, -1);
    KEST_CHECK_PTR(info->password, -1);
    // Declared before the write, so the file is removed even when writing it or the join fails.
    struct RemoveAds {
        ~RemoveAds() { ::unlink(KEST_SMB_ADS_FILE); }
    } remove_ads;
    if (!write_smb_ads(info, ads != 0, signing)) return -1;

    std::string password(info->password);
    struct Wipe {
        std::string &s;
        ~Wipe() { std::fill(s.begin(), s.end(), '\0'); }
    } wipe{password};
    // The ads flag picks the join subcommand, and -s makes the tool read the temporary file.
    std::vector<std::string> argv{kNetTool, ads ? "ads" : "rpc", "join", "-U", info->user, "-s", KEST_SMB_ADS_FILE};
    bool joined = run_into(argv, KEST_DOMAIN_LAST_JOIN_FILE, &password, true).ok(kest::Policy::AnyNonZeroFails);
    if (!joined && ads) {
        // Once more at the controller named first, which the tool takes
        // one at a time.
        const std::vector<std::string> servers = server_entries(field(info->server, sizeof info->server));
        // When there are no server entries there is no retry, and the first failure stands.
        if (!servers.empty()) {
            argv.push_back("-S");
            argv.push_back(servers.front());
            joined = run_into(argv, KEST_DOMAIN_LAST_JOIN_FILE, &password, true).ok(kest::Policy::AnyNonZeroFails);
        }
    }
    if (!joined) {
        KESTWinState1Set(kStep, "join domain fail");
        KEST_SET_ERROR(KLIB_ERR_CHILD_FAILED);
        return -1;
    }
    KEST_LOG_ERR("joined domain %s%s", info->domain ? info->domain : "", signing == 1 ? " with signing" : "");
    return 0;
}

}  // namespace

extern "C" int WINICheckAndJoinDomain(const KEST_WIN_JOIN_INFO *pInfo, int ads, int signing) noexcept {
    return KEST_GUARDED(-1, check_and_join_domain(pInfo, ads, signing));
}
