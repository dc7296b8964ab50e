/*
 * Opens the live share database, checking and rebuilding it when needed.
 */
#include "share_internal.h"

extern "C" KEST_SHARE_DB *KESTShareDBOpen(void) noexcept {
    KEST_SHARE_DB *db = nullptr;
    if (KESTShareDBOpenFile(&db, KEST_SHARE_DB_PATH) == 0) KESTShareDBCheckAndRebuild(&db);
    return db;
}
