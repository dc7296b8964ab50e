/*
 * Checks a move destination's volume: if the volume cannot be parsed or statted, or is mounted
 * read-only, it returns -1 with the error set, and 0 otherwise.
 */
#include <sys/statvfs.h>

#include "kestvolume.h"
#include "share_internal.h"

namespace kest::sdk::share {

// The destination's volume as its mount shows it.
int move_dest_volume_check(const char *dst) {
    KEST_VOL_ROOT root{};
    struct statvfs st {};
    if (KESTVolumeFullPathParse(dst, &root) != 0 || ::statvfs(root.szPath, &st) != 0) {
        KEST_LOG_ERR("Failed to get volume info = %s, kesterr=[0x%04X]", dst, static_cast<unsigned>(KLIBCErrorGet()));
        KEST_SET_ERROR(KLIB_ERR_NO_FS_STATS);
        return -1;
    }
    // ST_RDONLY is read from the volume root's mount, not from the destination path itself.
    if (st.f_flag & ST_RDONLY) {
        KEST_LOG_ERR("%s is crashed", root.szPath);
        KEST_SET_ERROR(KLIB_ERR_READ_ONLY_FS);
        return -1;
    }
    return 0;
}

}  // namespace kest::sdk::share
