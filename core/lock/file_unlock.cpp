/*
 * Drops one hold of each lock in mask that this process holds, skipping rows not held. A failed
 * release still lets the remaining rows be released, and the result is then -1.
 */
#include "lock/file_lock_internal.h"

using kest::core::g_file_lock_table;

extern "C" int KLIBCFileUnlock(unsigned int mask) noexcept {
    int result = 0;
    for (KLIB_FILE_LOCK_ENTRY *row = g_file_lock_table; row->bit != 0; ++row) {
        if (!(mask & row->bit) || !row->fp) continue;
        if (kest::core::file_lock_release(*row) != kest::core::kFileLockReleased) {
            KEST_SET_ERROR(KLIB_ERR_UNLOCK_FAILED);
            result = -1;
        }
    }
    return result;
}
