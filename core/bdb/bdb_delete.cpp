/*
 * Deletes one record by its exact key bytes.
 */
#include "bdb/bdb_internal.h"

using namespace kest::core;

extern "C" int KLIBCBdbDelete(KLIB_BDB *pDb, const void *pKey, size_t cbKey) noexcept {
    KEST_CHECK_PTR(pDb, -1);
    KEST_CHECK_PTR(pDb->db, -1);
    KEST_CHECK_PTR(pKey, -1);
    KEST_CHECK_ARG(0 < cbKey, -1);

    DBT key{const_cast<void *>(pKey), cbKey};
    const int rc = pDb->db->del(pDb->db, &key, 0);
    // RET_SPECIAL means no record had this key, which is reported as not found rather than as a
    // failure.
    if (rc == RET_SPECIAL) {
        KEST_SET_ERROR(KLIB_ERR_NOT_FOUND);
        return -1;
    }
    if (rc != RET_SUCCESS) {
        // errno is saved before logging, which may change it.
        const int err = errno;
        KEST_LOG_ERR("errno=%d/%m, db->del failed.", err);
        // ENOSPC maps to its own code here, while EROFS falls back to the general delete code.
        KEST_SET_ERROR(bdb_error_code(err, KLIB_ERR_DB_DELETE, kBdbMapNoSpace));
        return -1;
    }
    return 0;
}
