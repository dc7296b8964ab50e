#include <unistd.h>

#include "kestguard.hpp"
#include "share_intent.h"
#include "share_internal.h"

namespace {

int walk(KEST_SHARE_DB *db, KLIB_SZ_LIST **ppList, int filter) {
    KEST_SHARE_DB_ENUM_OPS ops{nullptr, ShareEnumTypeMatch, nullptr};
    KLIBCBdbCursorSetType(db->pDb, KLIB_BDB_CURSOR_FIRST);
    return KESTShareDBEnumInternal(db, ppList, &ops, nullptr, filter);
}

}  // namespace

extern "C" int KESTShareEnum(KLIB_SZ_LIST **ppList, int filter) noexcept {
    using namespace kest::sdk::share;
    if (!ppList || !*ppList) {
        KEST_SET_ERROR(KLIB_ERR_INVALID_ARG);
        return -1;
    }
    if (filter < 1 || filter > KEST_SHARE_ENUM_ALL) {
        // No share can match such a filter.
        KEST_SET_ERROR(KLIB_ERR_INVALID_ARG);
        return 0;
    }
    // A change a killed process left half done is never what is read.
    (void)KEST_GUARDED(0, (intent_settle_left(), 0));
    ShareLock lock;
    if (!lock.held()) return -1;
    KEST_SHARE_DB *db = KESTShareDBOpen();
    if (!db) {
        KEST_SET_ERROR(KLIB_ERR_OPEN_FAILED);
        return -1;
    }
    int count = walk(db, ppList, filter);
    if (count < 0 && KLIBCErrorGet() != KLIB_ERR_OUT_OF_MEMORY) {
        // The file is damaged: smb.conf still names every share. Built
        // again from it and walked once more; a second failure is the
        // caller's.
        KEST_LOG_ERR("share db cannot be walked (kesterr=0x%04X), so rebuild db.", static_cast<unsigned>(KLIBCErrorGet()));
        KESTShareDBClose(db);
        db = nullptr;
        const bool rebuilt = ::geteuid() == 0
                                 ? KESTShareDBRebuild() == 0 && KESTShareDBOpenFile(&db, KEST_SHARE_DB_PATH) >= 0
                                 : open_private(&db) == 1;
        if (rebuilt) {
            count = walk(db, ppList, filter);
        } else {
            KEST_SET_ERROR(KLIB_ERR_OPEN_FAILED);
            count = -1;
        }
    }
    if (db) KESTShareDBClose(db);
    // A lock that would not drop leaves 0x0500 behind; the names pushed are
    // the caller's all the same.
    (void)lock.release();
    return count;
}
