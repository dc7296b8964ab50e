/*
 * Checks that the volume holding dst can be written before a copy goes there.
 */
#include "kestvolume.h"
#include "share_internal.h"

namespace kest::sdk::share {

int move_dest_volume_check(const char *dst) {
    KESTVOLINFOLIST info{};
    if (KESTMountVolInfoGet(dst, &info) != 0) {
        KEST_LOG_ERR("Failed to get volume info = %s, kesterr=[0x%04X]", dst, static_cast<unsigned>(KLIBCErrorGet()));
        KEST_SET_ERROR(KLIB_ERR_NO_FS_STATS);
        return -1;
    }
    // Any value but 1 counts as not writable.
    if (info.writable != 1) {
        KEST_LOG_ERR("%s is crashed", info.szPath);
        KEST_SET_ERROR(KLIB_ERR_READ_ONLY_FS);
        return -1;
    }
    return 0;
}

}  // namespace kest::sdk::share
