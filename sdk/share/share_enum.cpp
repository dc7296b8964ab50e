#include "share_internal.h"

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
    ShareLock lock;
    if (!lock.held()) return -1;
    KEST_SHARE_DB *db = KESTShareDBOpen();
    if (!db) {
        KEST_SET_ERROR(KLIB_ERR_OPEN_FAILED);
        return -1;
    }
    KEST_SHARE_DB_ENUM_OPS ops{nullptr, ShareEnumTypeMatch, nullptr};
    KLIBCBdbCursorSetType(db->pDb, KLIB_BDB_CURSOR_FIRST);
    const int count = KESTShareDBEnumInternal(db, ppList, &ops, nullptr, filter);
    KESTShareDBClose(db);
    lock.release();
    return count;
}
