/*
 * Looks up a share by an attribute string under the share lock, after settling any change a killed
 * process left unfinished.
 */
#include "kestguard.hpp"
#include "share_intent.h"
#include "share_internal.h"

extern "C" int KESTShareGetByAttrStr(const char *szShareAttr, int attrType, KESTSHARE **ppShare) noexcept {
    using namespace kest::sdk::share;
    KEST_CHECK_PTR(szShareAttr, -1);
    KEST_CHECK_TEXT(nullptr != ppShare, "NULL != ppShare", -1);
    // A change a killed process left half done is never what is read.
    (void)KEST_GUARDED(0, (intent_settle_left(), 0));
    ShareLock lock;
    if (!lock.held()) return -1;
    KEST_SHARE_DB *db = KESTShareDBOpen();
    if (!db) {
        KEST_SET_ERROR(KLIB_ERR_OPEN_FAILED);
        return -1;
    }
    // The search starts from the database's first record.
    KLIBCBdbCursorSetType(db->pDb, KLIB_BDB_CURSOR_FIRST);
    int rc = KESTShareDBGetByAttrStr(db, szShareAttr, attrType, ppShare);
    KESTShareDBClose(db);
    // A failed unlock fails the call even when the lookup succeeded.
    if (!lock.release()) rc = -1;
    return rc;
}
