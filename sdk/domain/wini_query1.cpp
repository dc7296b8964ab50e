/*
 * Reads smb.conf's [global] to name this server's membership. Under ads security the name copied
 * to szName is the realm, otherwise the workgroup. *pIsDomain is 1 for ads or domain security, and
 * *pSambaOn, when given, comes from KESTWinSambaIsEnabled.
 */
#include <cstring>

#include "domain_internal.h"
#include "kestcoreptr.hpp"
#include "kestguard.hpp"

namespace {

using namespace kest::sdk::domain;

int wini_query1(char *szName, int cbName, int *pIsDomain, int *pSambaOn) {
    KEST_CHECK_PTR(szName, -1);
    KEST_CHECK_PTR(pIsDomain, -1);
    kest::HashPtr h(KLIBCSzHashAlloc(1024));
    if (!h) {
        KEST_SET_ERROR(KLIB_ERR_OUT_OF_MEMORY);
        return -1;
    }
    // The read's result is not checked; a failed read shows up as a missing security key below.
    KLIBCFileGetSection(KEST_SMB_CONF_FILE, "global", kest::inout(h));
    const char *security = KLIBCSzHashGetValue(h.get(), "security");
    if (!security) {
        KEST_LOG_ERR("key [security] not found or error!!");
        KEST_SET_ERROR(KLIB_ERR_NOT_FOUND);
        return -1;
    }
    const bool ads = std::strcmp(security, "ads") == 0;
    // With security "ads" the realm is reported; "domain", "user" or anything else reports the
    // workgroup.
    const char *key = ads ? "realm" : "workgroup";
    const char *name = KLIBCSzHashGetValue(h.get(), key);
    if (!name) {
        KEST_LOG_ERR("key [%s] not found or error!!", key);
        KEST_SET_ERROR(KLIB_ERR_NOT_FOUND);
        return -1;
    }
    if (!copy_out(name, szName, cbName)) {
        KEST_SET_ERROR(KLIB_ERR_BUF_TOO_SMALL);
        return -1;
    }
    *pIsDomain = (ads || std::strcmp(security, "domain") == 0) ? 1 : 0;
    // pSambaOn is optional; null skips the info-file look-up.
    if (pSambaOn) *pSambaOn = KESTWinSambaIsEnabled();
    return 0;
}

}  // namespace

extern "C" int WINIQuery1(char *szName, int cbName, int *pIsDomain, int *pSambaOn) noexcept {
    return KEST_GUARDED(-1, wini_query1(szName, cbName, pIsDomain, pSambaOn));
}
