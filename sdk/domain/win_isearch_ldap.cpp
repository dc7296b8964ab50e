/*
 * Runs the net tool's "lookup ldap" for a realm through the shell, with its output written over
 * the KDC address file that KESTWinIGetKDCIP reads. Returns 1 on success and 0 on failure.
 */
#include <string>

#include "domain_internal.h"
#include "kestguard.hpp"
#include "kestrun.hpp"

namespace {

using namespace kest::sdk::domain;

int win_isearch_ldap(const char *szRealm) {
    KEST_CHECK_PTR(szRealm, 0);
    // Every character escaped: the realm cannot leave its word.
    char escaped[1023];
    if (KLIBCStrBackslashEscape(szRealm, escaped, sizeof escaped) != 0) {
        KEST_LOG_ERR("lookup ldap fail,name=%s", szRealm);
        return 0;
    }
    // Standard output truncates and fills the KDC file; errors are discarded.
    const std::string line = std::string(kNetTool) + " lookup ldap " + escaped + " 1>" + KEST_DOMAIN_KDC_IP_FILE +
                             " 2>/dev/null";
    // A nonzero exit counts as failure even if the file was written.
    if (!kest::run(kest::Shell{line}).ok(kest::Policy::AnyNonZeroFails)) {
        KEST_LOG_ERR("lookup ldap fail,name=%s", szRealm);
        KEST_SET_ERROR(KLIB_ERR_CHILD_FAILED);
        return 0;
    }
    KEST_LOG_FN(LOG_ERR, "KESTWinISearchLDAP", "net lookup ldap success.");
    return 1;
}

}  // namespace

// Unlike most entry points here, failure is 0, not -1.
extern "C" int KESTWinISearchLDAP(const char *szRealm) noexcept {
    return KEST_GUARDED(0, win_isearch_ldap(szRealm));
}
