#include "bdb/bdb_internal.h"

using namespace kest::core;

extern "C" int KLIBCBdbClose(KLIB_BDB *pDb) noexcept {
    KEST_CHECK_PTR(pDb, -1);
    if (pDb->db && bdb_db_close(pDb->db) != 0) {
        const int err = errno;
        KEST_LOG_ERR("errno=%d/%m, db->close failed.", err);
        // Reported, yet the handle is gone all the same: there is nothing
        // left for the caller to retry.
        const int code = bdb_error_code(err, 0, kBdbMapNoSpace | kBdbMapReadOnly);
        if (code) KEST_SET_ERROR(code);
    }
    bdb_release_file(pDb);
    mem_free(pDb);
    return 0;
}
