/*
 * Takes a file lock in the given mode when constructed, and unlocks KLIB_LOCK_SMB once, by
 * release() or else by the destructor.
 */
#include "share_internal.h"

namespace kest::sdk::share {

ShareLock::ShareLock(unsigned mode) { held_ = KLIBCFileLock(mode, 5) == 0; }

ShareLock::~ShareLock() {
    if (held_) KLIBCFileUnlock(KLIB_LOCK_SMB);
}

bool ShareLock::release() {
    if (!held_) return true;
    // Cleared before unlocking, so a failed unlock is never retried by the destructor.
    held_ = false;
    if (KLIBCFileUnlock(KLIB_LOCK_SMB) != 0) {
        KEST_SET_ERROR(KLIB_ERR_UNLOCK_FAILED);
        return false;
    }
    return true;
}
}  // namespace kest::sdk::share
