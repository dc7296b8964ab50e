#include "share_internal.h"

extern "C" int KESTShareDBSet(KEST_SHARE_DB *pDb, const char *szOldName, const KESTSHARE *pShare) noexcept {
    using namespace kest::sdk::share;
    if (!pDb || !pDb->pDb || !pShare || !pShare->szName) {
        KEST_SET_ERROR(KLIB_ERR_INVALID_ARG);
        return -1;
    }
    const auto key = share_key(pShare->szName);
    if (!key) return -1;
    // The stored form is always an exact-sized, validated copy.
    KESTSHARE *copy = KESTShareAlloc(pShare);
    if (!copy) return -1;
    if (!writer_copy(pDb)) {
        KESTShareFree(copy);
        return -1;
    }
    int rc = -1;
    if (szOldName) {
        const auto old = share_key(szOldName);
        if (old) {
            KLIBCBdbDelete(pDb->pDb, old->c_str(), old->size() + 1);
            rc = 0;
        }
    } else {
        void *value = nullptr;
        std::size_t len = 0;
        if (KLIBCBdbGet(pDb->pDb, key->c_str(), key->size() + 1, &value, &len) == 0)
            KEST_SET_ERROR(KLIB_ERR_SHARE_INVALID);
        else if (KLIBCErrorGet() == KLIB_ERR_NOT_FOUND)
            rc = 0;
        KLIBCBdbFree(value);
    }
    if (rc == 0) {
        void *packed = KESTShareDBPack(copy);
        rc = packed && KLIBCBdbSet(pDb->pDb, key->c_str(), key->size() + 1, packed,
                                   static_cast<std::size_t>(copy->cbAlloc) + 4) == 0
                 ? 0
                 : -1;
        KLIBCBdbFree(packed);
    }
    KESTShareFree(copy);
    return rc;
}
