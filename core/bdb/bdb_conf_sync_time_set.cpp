/*
 * Stores a 32-bit sync time under the sync-time marker key, whose stored length leaves out its
 * NUL.
 */
#include "bdb/bdb_internal.h"

using namespace kest::core;

extern "C" int KLIBCBdbConfSyncTimeSet(KLIB_BDB *pDb, int32_t syncTime) noexcept {
    KEST_CHECK_PTR(pDb, -1);
    return KLIBCBdbSet(pDb, kBdbKeySyncTime, kBdbKeySyncTimeLen, &syncTime, sizeof syncTime);
}
