/*
 * Returns 1 when the info file sets runsamba to yes, read under a shared lock; otherwise 0,
 * including when the lock fails.
 */
#include "domain_internal.h"

using namespace kest::sdk::domain;

extern "C" int KESTWinSambaIsEnabled(void) noexcept {
    if (KLIBCFileLock(kInfoLockShared, kInfoLockSeconds) != 0) return 0;
    const int on = KLIBCFileCheckKeyValue(KLIB_INFO_FILE, "runsamba", "yes", 0) == 1 ? 1 : 0;
    KLIBCFileUnlock(KLIB_LOCK_KESTINFO);
    return on;
}
