/*
 * Stores a share record under its upper-cased name, either as a new key that must not exist yet or
 * in place of an old name's key, after writer_copy has readied the handle.
 */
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
    // The old key's delete result is ignored, so a missing old entry still lets the new one be
    // stored; an old name that makes no key leaves rc at -1.
    if (szOldName) {
        const auto old = share_key(szOldName);
        if (old) {
            KLIBCBdbDelete(pDb->pDb, old->c_str(), old->size() + 1);
            rc = store(pDb, *key, copy);
        }
    } else {
        rc = store_new(pDb, *key, copy);
    }
    KESTShareFree(copy);
    return rc;
}
