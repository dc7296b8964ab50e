/*
 * Sets how the next cursor read steps: at a key, first, last, next or previous.
 */
#include "bdb/bdb_internal.h"

extern "C" int KLIBCBdbCursorSetType(KLIB_BDB *pDb, int type) noexcept {
    KEST_CHECK_PTR(pDb, -1);
    // The check accepts exactly the types that the cursor read's own check accepts.
    KEST_CHECK_ARG(KLIB_BDB_CURSOR_AT <= type && type <= KLIB_BDB_CURSOR_PREV, -1);
    pDb->cursorType = type;
    return 0;
}
