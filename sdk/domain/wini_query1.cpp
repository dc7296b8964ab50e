#include <cstring>

#include "domain_internal.h"
#include "kestguard.hpp"

namespace {

using namespace kest::sdk::domain;

struct HashOwner {
    KLIB_SZ_HASH *hash;
    ~HashOwner() { KLIBCSzHashFree(hash); }
};

int wini_query1(char *szName, int cbName, int *pIsDomain, int *pSambaOn) {
    KEST_CHECK_PTR(szName, -1);
    KEST_CHECK_PTR(pIsDomain, -1);
    HashOwner h{KLIBCSzHashAlloc(1024)};
    if (!h.hash) {
        KEST_SET_ERROR(KLIB_ERR_OUT_OF_MEMORY);
        return -1;
    }
    KLIBCFileGetSection(KEST_SMB_CONF_FILE, "global", &h.hash);
    const char *security = KLIBCSzHashGetValue(h.hash, "security");
    if (!security) {
        KEST_LOG_ERR("key [security] not found or error!!");
        KEST_SET_ERROR(KLIB_ERR_NOT_FOUND);
        return -1;
    }
    const bool ads = std::strcmp(security, "ads") == 0;
    const char *key = ads ? "realm" : "workgroup";
    const char *name = KLIBCSzHashGetValue(h.hash, key);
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
    if (pSambaOn) *pSambaOn = KESTWinSambaIsEnabled();
    return 0;
}

}  // namespace

extern "C" int WINIQuery1(char *szName, int cbName, int *pIsDomain, int *pSambaOn) noexcept {
    return KEST_GUARDED(-1, wini_query1(szName, cbName, pIsDomain, pSambaOn));
}
