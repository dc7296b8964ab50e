/*
 * Stores a value under a key in the handle's database after encoding it into a freshly allocated
 * buffer of the same length through KLIBCBdbDbtEncode. For keys that bdb_marker_key accepts, any
 * record under the key is deleted before the put. The result is 0 on success; on failure it is -1
 * with the error state set, and errno from del or put is logged and mapped through bdb_error_code.
 */
#include <memory>

#include "bdb/bdb_internal.h"

using namespace kest::core;

extern "C" int KLIBCBdbSet(KLIB_BDB *pDb, const void *pKey, size_t cbKey, const void *pValue,
                           size_t cbValue) noexcept {
    KEST_CHECK_PTR(pDb, -1);
    KEST_CHECK_PTR(pDb->db, -1);
    KEST_CHECK_PTR(pKey, -1);
    KEST_CHECK_ARG(0 < cbKey, -1);
    KEST_CHECK_PTR(pValue, -1);
    KEST_CHECK_ARG(0 < cbValue, -1);

    // The put receives this encoded buffer of exactly cbValue bytes, never pValue itself.
    std::unique_ptr<void, MemFree> scrambled(mem_alloc(cbValue));
    if (!scrambled) {
        KEST_SET_ERROR(KLIB_ERR_OUT_OF_MEMORY);
        return -1;
    }
    if (KLIBCBdbDbtEncode(pValue, cbValue, scrambled.get(), cbValue) != 0) {
        KEST_SET_ERROR(KLIB_ERR_DB_WRITE);
        return -1;
    }
    DB *db = pDb->db;
    DBT key{const_cast<void *>(pKey), cbKey};
    // A marker or unique record must stay single, also where duplicates are
    // allowed: drop whatever the key holds first.
    if (bdb_marker_key(pKey, cbKey) && db->del(db, &key, 0) == RET_ERROR) {
        // errno is saved at once, before the logging call can change it.
        const int err = errno;
        KEST_LOG_ERR("errno=%d/%m, db->del failed.", err);
        KEST_SET_ERROR(bdb_error_code(err, KLIB_ERR_DB_DELETE, kBdbMapNoSpace));
        return -1;
    }
    DBT data{scrambled.get(), cbValue};
    if (db->put(db, &key, &data, 0) != RET_SUCCESS) {
        const int err = errno;
        KEST_LOG_ERR("errno=%d/%m, db->put failed.", err);
        KEST_SET_ERROR(bdb_error_code(err, KLIB_ERR_DB_WRITE, kBdbMapNoSpace));
        return -1;
    }
    return 0;
}
