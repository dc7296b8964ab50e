#include "kestguard.hpp"
#include "share_intent.h"
#include "share_internal.h"

extern "C" int KESTShareGet(const char *szName, KESTSHARE **ppShare) noexcept {
    using namespace kest::sdk::share;
    if (!szName || !ppShare) {
        KEST_SET_ERROR(KLIB_ERR_INVALID_ARG);
        return -1;
    }
    // A change a killed process left half done is never what is read.
    (void)KEST_GUARDED(0, (intent_settle_left(), 0));
    ShareLock lock;
    if (!lock.held()) return -1;
    int rc = lookup_db_run([&](KEST_SHARE_DB *db) { return KESTShareDBGet(db, szName, ppShare); });
    if (!lock.release()) rc = -1;
    return rc;
}
