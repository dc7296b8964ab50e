#include "bdb/bdb_internal.h"

using namespace kest::core;

extern "C" int KLIBCBdbConfSyncTimeGet(KLIB_BDB *pDb, void **ppSyncTime) noexcept {
    KEST_CHECK_PTR(pDb, -1);
    KEST_CHECK_PTR(ppSyncTime, -1);
    void *buf = nullptr;
    size_t cb = 0;
    if (KLIBCBdbGet(pDb, kBdbKeySyncTime, kBdbKeySyncTimeLen, &buf, &cb) != 0) return -1;
    // Callers read four bytes from the buffer: anything else is no sync time.
    if (cb != sizeof(int32_t)) {
        KLIBCBdbFree(buf);
        KEST_SET_ERROR(KLIB_ERR_READ_FAILED);
        return -1;
    }
    *ppSyncTime = buf;
    return 0;
}
