#include <unistd.h>

#include <cstring>

#include "kestfd.hpp"
#include "kestmem.hpp"
#include "share_internal.h"

namespace {

using namespace kest::sdk::share;

void close_db(KEST_SHARE_DB *db) {
    if (!db) return;
    close_handle(db->pDb);
    kest::core::mem_free(db);
}

void replace(KEST_SHARE_DB **ppDb, KEST_SHARE_DB *db) {
    close_db(*ppDb);
    *ppDb = db;
}

}  // namespace

extern "C" int KESTShareDBOpenFile(KEST_SHARE_DB **ppDb, const char *szPath) noexcept {
    if (!ppDb || !szPath) {
        KEST_SET_ERROR(KLIB_ERR_INVALID_ARG);
        return -1;
    }
    auto *db = static_cast<KEST_SHARE_DB *>(kest::core::mem_calloc(1, sizeof(KEST_SHARE_DB)));
    if (!db) {
        KEST_SET_ERROR(KLIB_ERR_OUT_OF_MEMORY);
        return -1;
    }
    // Only a regular file of root's that nobody else may write is read;
    // anything else under the name is damaged and gets rebuilt.
    db->pDb = open_db(szPath, false);
    if (db->pDb) {
        replace(ppDb, db);
        return 0;
    }
    if (std::strcmp(szPath, KEST_SHARE_DB_PATH) == 0) {
        close_db(db);
        if (::geteuid() != 0) return open_private(ppDb);
        if (KESTShareDBRebuild() == 0) {
            db = static_cast<KEST_SHARE_DB *>(kest::core::mem_calloc(1, sizeof(KEST_SHARE_DB)));
            if (db && (db->pDb = open_db(szPath, false))) {
                replace(ppDb, db);
                return 1;
            }
            close_db(db);
        }
        KEST_LOG_ERR("share db is still not ready after rebuild");
        return -1;
    }
    // A rebuild's private file: made exclusively, never through a link.
    db->pDb = open_db(szPath, true);
    if (!db->pDb) {
        KEST_LOG_ERR("KLIBCBdbOpen [%s] failed. kesterr=0x%04X", szPath, static_cast<unsigned>(KLIBCErrorGet()));
        close_db(db);
        return -1;
    }
    bool ok = KLIBCBdbDeprecatedSet(db->pDb, 0) == 0;
    if (ok) {
        kest::UniqueFile conf(std::fopen(KEST_SHARE_SMB_CONF, "re"));
        if (!conf) {
            KEST_SET_ERROR(KLIB_ERR_OPEN_FAILED);
            ok = false;
        } else {
            ok = KESTShareDBBuild(conf.get(), db) == 0;
        }
    }
    if (ok) {
        // Closed and opened again, so that all of it is on disk before the
        // rename puts it in place.
        KLIBCBdbClose(db->pDb);
        db->pDb = open_db(szPath, false);
        if (!db->pDb) {
            KEST_LOG_ERR("KLIBCBdbOpen [%s] failed. kesterr=0x%04X", szPath, static_cast<unsigned>(KLIBCErrorGet()));
            ok = false;
        }
    }
    if (!ok) {
        // The file was made here, exclusively: left behind, the next call
        // would open it as an existing database built from nothing.
        close_db(db);
        ::unlink(szPath);
        return -1;
    }
    replace(ppDb, db);
    return 1;
}
