#include "share_internal.h"

extern "C" int KESTShareDBCursorGet(KEST_SHARE_DB *pDb, KESTSHARE **ppShare) noexcept {
    using namespace kest::sdk::share;
    if (!pDb || !pDb->pDb || !ppShare) {
        KEST_SET_ERROR(KLIB_ERR_INVALID_ARG);
        return -1;
    }
    void *key = nullptr, *value = nullptr;
    std::size_t klen = 0, vlen = 0;
    int rc = KLIBCBdbCursorGet(pDb->pDb, 1, &key, &klen, &value, &vlen);
    if (rc == 0) rc = unpack_checked(value, vlen, ppShare);
    KLIBCBdbFree(key);
    KLIBCBdbFree(value);
    return rc;
}
