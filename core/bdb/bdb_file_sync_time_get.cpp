#include <cstdio>

#include "bdb/bdb_internal.h"

using namespace kest::core;

// Looks up the per-file sync time, keyed by the marker prefix followed by the path.
extern "C" int KLIBCBdbFileSyncTimeGet(KLIB_BDB *pDb, const char *szFileName, int32_t *pTime) noexcept {
    KEST_CHECK_PTR(pDb, -1);
    KEST_CHECK_ARG(NULL != szFileName, -1);
    KEST_CHECK_ARG(NULL != pTime, -1);

    char key[kBdbFileKeyMax];
    // The 16-character prefix plus the path plus the NUL must fit in 256 bytes, so paths can be at
    // most 239 characters.
    const int len = std::snprintf(key, sizeof key, "%s%s", kBdbKeyFileSyncTime, szFileName);
    if (len < 0 || static_cast<size_t>(len) + 1 > sizeof key) {
        KEST_SET_ERROR(KLIB_ERR_BUF_TOO_SMALL);
        return -1;
    }
    void *buf = nullptr;
    size_t cb = 0;
    // The NUL is part of the key, matching how the setter builds it.
    if (KLIBCBdbGet(pDb, key, static_cast<size_t>(len) + 1, &buf, &cb) != 0) return -1;
    // Only an exact 4-byte value counts.
    if (cb != sizeof(int32_t)) {
        KLIBCBdbFree(buf);
        KEST_LOG_ERR("sync time of [%s] is %zu bytes", szFileName, cb);
        KEST_SET_ERROR(KLIB_ERR_READ_FAILED);
        return -1;
    }
    std::memcpy(pTime, buf, sizeof *pTime);
    KLIBCBdbFree(buf);
    return 0;
}
