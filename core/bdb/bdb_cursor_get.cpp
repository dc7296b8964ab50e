#include <sys/stat.h>

#include "bdb/bdb_internal.h"

using namespace kest::core;

namespace {

unsigned seq_flag(int type) {
    switch (type) {
    case KLIB_BDB_CURSOR_AT: return R_CURSOR;
    case KLIB_BDB_CURSOR_FIRST: return R_FIRST;
    case KLIB_BDB_CURSOR_LAST: return R_LAST;
    case KLIB_BDB_CURSOR_PREV: return R_PREV;
    default: return R_NEXT;
    }
}

// Records up to this long are taken without looking at the file: the check
// would cost more than their copy, and a damaged length among them costs
// that little memory at most.
constexpr std::size_t kBdbCheckedRecord = 4096;

// Whether a record of these lengths can be in the database's file at all. The
// library takes a record's length from the record itself and hands back
// whatever a damaged one claims (gigabytes): longer than the whole file is
// damage, not data. A database without a file of its own is taken at its
// word. The file's size goes to *fileSize when it was looked at.
bool record_fits(DB *db, std::size_t keySize, std::size_t dataSize, off_t *fileSize) {
    if (keySize <= kBdbCheckedRecord && dataSize <= kBdbCheckedRecord) return true;
    const int fd = db->fd(db);
    struct stat st;
    if (fd < 0 || ::fstat(fd, &st) != 0) return true;
    *fileSize = st.st_size;
    const auto size = static_cast<std::uint64_t>(st.st_size);
    return keySize <= size && dataSize <= size;
}

// The direction a walk goes on in after a step of this type.
int onward(int type) {
    return type == KLIB_BDB_CURSOR_LAST || type == KLIB_BDB_CURSOR_PREV ? KLIB_BDB_CURSOR_PREV
                                                                        : KLIB_BDB_CURSOR_NEXT;
}

}  // namespace

extern "C" int KLIBCBdbCursorGet(KLIB_BDB *pDb, int skipMarkers, void **ppKey, size_t *pcbKey,
                                 void **ppData, size_t *pcbData) noexcept {
    KEST_CHECK_PTR(pDb, -1);
    KEST_CHECK_PTR(pDb->db, -1);
    KEST_CHECK_PTR(ppKey, -1);
    KEST_CHECK_PTR(pcbKey, -1);
    KEST_CHECK_PTR(ppData, -1);
    KEST_CHECK_PTR(pcbData, -1);
    KEST_CHECK_ARG(KLIB_BDB_CURSOR_AT <= pDb->cursorType && pDb->cursorType <= KLIB_BDB_CURSOR_PREV, -1);

    DB *db = pDb->db;
    DBT key{};
    DBT data{};
    if (pDb->cursorType == KLIB_BDB_CURSOR_AT) {
        KEST_CHECK_ARG(((void *)0) != *ppKey && 0 < *pcbKey, -1);
        key.data = *ppKey;
        key.size = *pcbKey;
    }
    for (;;) {
        const int rc = db->seq(db, &key, &data, seq_flag(pDb->cursorType));
        if (rc == RET_SPECIAL) {
            KEST_SET_ERROR(KLIB_ERR_DB_NO_MORE);
            return -1;
        }
        if (rc != RET_SUCCESS) {
            const int err = errno;
            KEST_LOG_ERR("errno=%d/%m, db->seq failed.", err);
            KEST_SET_ERROR(bdb_error_code(err, KLIB_ERR_DB_READ));
            return -1;
        }
        if (!skipMarkers || !bdb_marker_key(key.data, key.size)) break;
        pDb->cursorType = onward(pDb->cursorType);
    }

    off_t fileSize = 0;
    if (!record_fits(db, key.size, data.size, &fileSize)) {
        KEST_LOG_ERR("key of %zu and value of %zu bytes in a file of %lld, format error.",
                     static_cast<std::size_t>(key.size), static_cast<std::size_t>(data.size),
                     static_cast<long long>(fileSize));
        KEST_SET_ERROR(KLIB_ERR_DB_FORMAT);
        return -1;
    }

    // The library's key and value stay valid only until its next call.
    const bool keyInPlace = key.data == *ppKey;
    if (bdb_reserve(ppKey, pcbKey, key.size) != 0 || bdb_reserve(ppData, pcbData, data.size) != 0) {
        KEST_LOG_ERR("KLIBCCheckAndRealloc failed. kesterr=0x%04X", static_cast<unsigned>(KLIBCErrorGet()));
        return -1;
    }
    if (!keyInPlace && key.size) std::memcpy(*ppKey, key.data, key.size);
    *pcbKey = key.size;
    if (KLIBCBdbDbtEncode(data.data, data.size, *ppData, *pcbData) != 0) {
        KEST_SET_ERROR(KLIB_ERR_DB_READ);
        return -1;
    }
    *pcbData = data.size;
    return 0;
}
