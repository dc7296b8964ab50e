/*
 * Rewrites smb.conf's [global] section for a join or a leave while holding an exclusive smb lock.
 * The section is read, stripped of '#' and ';' entries by KESTWinTrimMarkElements, given realm,
 * security, signing, workgroup and password server to match the request, then written through
 * smb_conf_global_set. The current membership is read first through WINIQuery1; a leave changes
 * security only when that says a domain is joined.
 */
#include <cstring>
#include <string>

#include "domain_join_internal.h"
#include "kestcoreptr.hpp"
#include "kestdomainjoin.h"
#include "kestguard.hpp"

namespace {

using namespace kest::sdk::domain;

constexpr char kFn[] = "ErrWINISmbConfModify1";
constexpr unsigned kSmbLockExclusive = KLIB_LOCK_SMB | 2u | 4u;
constexpr int kSmbLockSeconds = 10;

// Releases the smb lock on every return once it is taken.
struct SmbLock {
    ~SmbLock() { KLIBCFileUnlock(KLIB_LOCK_SMB); }
};

// Each set a call of its own: the hash may move.
bool set(kest::HashPtr &hash, const char *key, const char *value) {
    // Each set gets its own call because the hash may be replaced; HashPtr keeps whichever pointer
    // comes back.
    return KLIBCSzHashSetValue(kest::inout(hash), key, value) >= 0;
}

int smb_conf_modify(const KEST_WIN_JOIN_INFO *info, int ads, int signing) {
    KEST_CHECK_PTR(info, -1);
    if (KLIBCFileLock(kSmbLockExclusive, kSmbLockSeconds) != 0) {
        KEST_LOG_FN(LOG_ERR, kFn, "lock file failed\n");
        return -1;
    }
    SmbLock lock;
    char name[1024] = "";
    int member = 0;
    // A failed query counts as no membership, so a leave then leaves security as it is.
    if (WINIQuery1(name, sizeof name, &member, nullptr) != 0) member = 0;
    kest::HashPtr h(KLIBCSzHashAlloc(1024));
    if (!h) {
        KEST_SET_ERROR(KLIB_ERR_OUT_OF_MEMORY);
        return -1;
    }
    if (KLIBCFileGetSection(KEST_SMB_CONF_FILE, "global", kest::inout(h)) < 0) return -1;
    if (KESTWinTrimMarkElements(h.get()) != 0) return -1;

    const std::string realm = field(info->realm, sizeof info->realm);
    bool ok = true;
    // An ADS join sets the given realm and "ads"; an NT4 join blanks the realm with "*" and sets
    // "domain". A leave from a domain blanks an ADS realm, sets "user" and drops the password
    // server.
    if (info->join) {
        ok = ads ? set(h, "realm", realm.c_str()) && set(h, "security", "ads")
                 : set(h, "realm", "*") && set(h, "security", "domain");
    } else if (member) {
        const char *security = KLIBCSzHashGetValue(h.get(), "security");
        if (security && std::strcmp(security, "ads") == 0) ok = set(h, "realm", "*");
        ok = ok && set(h, "security", "user");
        KLIBCSzHashRemoveKey(h.get(), "password server");
    }
    // Only signing == 1 turns LDAP signing on; any other value removes the key.
    if (signing == 1)
        ok = ok && set(h, "client ldap sasl wrapping", "sign");
    else
        KLIBCSzHashRemoveKey(h.get(), "client ldap sasl wrapping");
    if (!ok) return -1;

    const std::string given_workgroup = field(info->workgroup, sizeof info->workgroup);
    const std::string server = field(info->server, sizeof info->server);
    std::string workgroup;
    // An ADS join takes the request's workgroup, else the one WINIWorkgroup stored; otherwise it
    // fails before anything is written.
    if (info->join && ads) {
        char stored[64] = "";
        if (!given_workgroup.empty())
            workgroup = given_workgroup;
        else if (WINIReadADSWorkgroup(stored, sizeof stored) == 0)
            workgroup = stored;
        // A section without the domain's workgroup would not name the
        // domain: it is not written.
        if (workgroup.empty()) return -1;
    } else {
        // A join without ads, or a leave, falls back to the domain name; with neither it writes an
        // empty workgroup.
        workgroup = !given_workgroup.empty() ? given_workgroup : std::string(info->domain ? info->domain : "");
    }
    KEST_LOG_FN(LOG_ERR, kFn, "set hash workgroup to %s", workgroup.c_str());
    if (!set(h, "workgroup", workgroup.c_str())) return -1;
    // An empty server list leaves the password server as it is, removed above for a leave.
    if (!server.empty() && !set(h, "password server", server.c_str())) return -1;

    // A negative result is a failed write and 0 means no [global] section was found; only a
    // positive result counts as success.
    const int written = smb_conf_global_set(h.get());
    if (written < 0) {
        KEST_LOG_BARE(LOG_ERR, "(%d) KLIBCFileSetSection failed [%X]!!", __LINE__,
                      static_cast<unsigned>(KLIBCErrorGet()));
        return -1;
    }
    if (written == 0) {
        KEST_LOG_BARE(LOG_ERR, "(%d) KLIBCFileSetSection error [no glbal section]!!", __LINE__);
        return -1;
    }
    return 0;
}

}  // namespace

extern "C" int ErrWINISmbConfModify1(const KEST_WIN_JOIN_INFO *pInfo, int ads, int signing) noexcept {
    return KEST_GUARDED(-1, smb_conf_modify(pInfo, ads, signing));
}
