#include <cstring>

#include "share_internal.h"

// Stores an existing share again under its own name and path: what the
// lock, unlock and recycle-bin switches need. Creating, renaming and moving
// a share are refused here (0x0D00) until they are built on this entry.
extern "C" int KESTShareSet(const char *szOldName, KESTSHARE *pShare, KEST_COPY_OPTIONS *) noexcept {
    using namespace kest::sdk::share;
    if (!pShare || !pShare->szName || !pShare->szPath || !szOldName ||
        std::strcmp(szOldName, pShare->szName) != 0) {
        KEST_SET_ERROR(KLIB_ERR_INVALID_ARG);
        return -1;
    }
    if (!BlKLIBIsShareName(pShare->szName)) {
        KEST_LOG_ERR("Bad BlKLIBIsShareName with %s", pShare->szName);
        KEST_SET_ERROR(KEST_SHARE_ERR_BAD_NAME);
        return -1;
    }
    ShareLock lock(kShareLockExclusive);
    if (!lock.held()) return -1;
    KEST_SHARE_DB *db = KESTShareDBOpen();
    if (!db) {
        KEST_SET_ERROR(KLIB_ERR_OPEN_FAILED);
        return -1;
    }
    int rc = -1;
    KESTSHARE *stored = nullptr;
    if (KESTShareDBGet(db, szOldName, &stored) == 0) {
        if (!stored->szPath || std::strcmp(stored->szPath, pShare->szPath) != 0)
            KEST_SET_ERROR(KLIB_ERR_INVALID_ARG);
        else if (KESTShareDBSet(db, szOldName, pShare) == 0 && KESTShareDBDump(db) == 0)
            rc = 0;
    }
    KESTShareFree(stored);
    KESTShareDBClose(db);
    if (!lock.release()) rc = -1;
    return rc;
}
