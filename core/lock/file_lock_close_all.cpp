#include "lock/file_lock_internal.h"

using kest::core::g_file_lock_table;

extern "C" int KLIBCFileLockCloseAll(void) noexcept {
    int result = 0;
    for (KLIB_FILE_LOCK_ENTRY *row = g_file_lock_table; row->bit != 0; ++row) {
        // No LOCK_UN: a forked child shares the parent's open lock files, and
        // unlocking them here would release the parent's locks.
        if (row->fp && !kest::core::file_lock_forget(*row)) {
            KEST_SET_ERROR(KLIB_ERR_UNLOCK_FAILED);
            result = -1;
        }
        row->refCount = 0;
    }
    kest::core::file_lock_dir_forget();
    return result;
}
