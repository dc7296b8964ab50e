/*
 * Reads the deprecation flag as a 32-bit value, returning the value itself or -1 on failure.
 */
#include "bdb/bdb_internal.h"

using namespace kest::core;

extern "C" int KLIBCBdbDeprecatedGet(KLIB_BDB *pDb) noexcept {
    KEST_CHECK_PTR(pDb, -1);
    void *buf = nullptr;
    size_t cb = 0;
    if (KLIBCBdbGet(pDb, kBdbKeyDeprecated, kBdbKeyDeprecatedLen, &buf, &cb) != 0) return -1;
    int32_t value = -1;
    // Only a whole 4-byte value is one.
    if (cb == sizeof value) {
        std::memcpy(&value, buf, sizeof value);
    } else {
        // Any other length, such as 0 or 8 bytes, is treated as damage, and -1 is returned.
        KEST_SET_ERROR(KLIB_ERR_READ_FAILED);
    }
    // The buffer is freed on both paths.
    KLIBCBdbFree(buf);
    return value;
}
