#include "bdb/bdb_internal.h"

using namespace kest::core;

// Reads one value by key into the caller's growable buffer and returns it unscrambled.
extern "C" int KLIBCBdbGet(KLIB_BDB *pDb, const void *pKey, size_t cbKey, void **ppValue,
                           size_t *pcbValue) noexcept {
    KEST_CHECK_PTR(pDb, -1);
    KEST_CHECK_PTR(pDb->db, -1);
    KEST_CHECK_PTR(pKey, -1);
    KEST_CHECK_ARG(0 < cbKey, -1);
    KEST_CHECK_PTR(ppValue, -1);
    KEST_CHECK_PTR(pcbValue, -1);

    DBT key{const_cast<void *>(pKey), cbKey};
    DBT data{};
    const int rc = pDb->db->get(pDb->db, &key, &data, 0);
    // RET_SPECIAL means the key is absent.
    if (rc == RET_SPECIAL) {
        KEST_SET_ERROR(KLIB_ERR_NOT_FOUND);
        return -1;
    }
    if (rc != RET_SUCCESS) {
        const int err = errno;
        KEST_LOG_ERR("errno=%d/%m, db->get failed.", err);
        KEST_SET_ERROR(bdb_error_code(err, KLIB_ERR_DB_READ));
        return -1;
    }
    // This grows the buffer to at least one byte, and on failure bdb_reserve has already set the
    // code.
    if (bdb_reserve(ppValue, pcbValue, data.size) != 0) {
        KEST_LOG_ERR("KLIBCCheckAndRealloc failed. kesterr=0x%04X", static_cast<unsigned>(KLIBCErrorGet()));
        return -1;
    }
    // The scrambler is its own inverse, so it unscrambles the stored value and copies it out of
    // the library's memory.
    if (KLIBCBdbDbtEncode(data.data, data.size, *ppValue, *pcbValue) != 0) {
        KEST_SET_ERROR(KLIB_ERR_DB_READ);
        return -1;
    }
    *pcbValue = data.size;
    return 0;
}
