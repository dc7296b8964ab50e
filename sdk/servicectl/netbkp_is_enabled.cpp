/*
 * Reports 1 when kestinfo's runnetbkp key reads yes, and 0 when it does not or the non-blocking
 * shared lock is busy.
 */
#include "servicectl_internal.h"

using namespace kest::sdk::service;

extern "C" int KESTNetBkpIsEnabled(void) noexcept {
    if (KLIBCFileLock(kInfoLockShared, 3) != 0) return 0;
    const bool on = key_is_yes(KLIB_INFO_FILE, "runnetbkp");
    KLIBCFileUnlock(KLIB_LOCK_KESTINFO);
    return on ? 1 : 0;
}
