#include "bdb/bdb_internal.h"

// Returns 1 when the stored configuration sync time differs from expected, 0 when it matches, and
// -1 on failure.
extern "C" int KLIBCBdbIsNeedToRebuild(KLIB_BDB *pDb, int32_t expected) noexcept {
    KEST_CHECK_PTR(pDb, -1);
    void *buf = nullptr;
    if (KLIBCBdbConfSyncTimeGet(pDb, &buf) != 0) return -1;
    int32_t stored;
    std::memcpy(&stored, buf, sizeof stored);
    KLIBCBdbFree(buf);
    return stored != expected ? 1 : 0;
}
