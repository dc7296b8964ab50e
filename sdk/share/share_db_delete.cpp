/*
 * Deletes a share record by the key share_key derives from its name, after taking a writer's copy;
 * returns 0 or -1.
 */
#include "share_internal.h"

extern "C" int KESTShareDBDelete(KEST_SHARE_DB *pDb, const char *szName) noexcept {
    using namespace kest::sdk::share;
    if (!pDb || !pDb->pDb || !szName) {
        KEST_SET_ERROR(KLIB_ERR_INVALID_ARG);
        return -1;
    }
    const auto key = share_key(szName);
    if (!key) {
        KEST_LOG_ERR("KLIBCUnicodeUTF8StrUpper [%s] failed.", szName);
        return -1;
    }
    if (!writer_copy(pDb)) return -1;
    return KLIBCBdbDelete(pDb->pDb, key->c_str(), key->size() + 1) == 0 ? 0 : -1;
}
