/*
 * Reads one share by name: the name becomes the lookup key, and the stored record is unpacked into
 * *ppShare, returning unpack_checked's result. A key the database does not hold is reported as no
 * such share, with -1.
 */
#include "share_internal.h"

extern "C" int KESTShareDBGet(KEST_SHARE_DB *pDb, const char *szName, KESTSHARE **ppShare) noexcept {
    using namespace kest::sdk::share;
    if (!pDb || !pDb->pDb || !szName || !ppShare) {
        KEST_SET_ERROR(KLIB_ERR_INVALID_ARG);
        return -1;
    }
    const auto key = share_key(szName);
    if (!key) return -1;
    void *value = nullptr;
    std::size_t len = 0;
    int rc = -1;
    if (KLIBCBdbGet(pDb->pDb, key->c_str(), key->size() + 1, &value, &len) != 0) {
        if (KLIBCErrorGet() == KLIB_ERR_NOT_FOUND) KEST_SET_ERROR(KLIB_ERR_NO_SUCH_SHARE);
    } else {
        rc = unpack_checked(value, len, ppShare);
    }
    KLIBCBdbFree(value);
    return rc;
}
