/*
 * Returns 1 when the volume holding szPath can be written. It returns 0 for a NULL path, a failed
 * volume lookup, facts not marked valid, or a read-only mount whose type is neither 4 nor 8.
 */
#include "kestshareops.h"
#include "share_change_peers.h"
#include "share_internal.h"

extern "C" int ShareVolumeWritableCheck(const char *szPath) noexcept {
    using namespace kest::sdk::share;
    KEST_CHECK_PTR(szPath, 0);
    VolFacts vol;
    if (change_peers.vol_info_get(szPath, &vol) != 0) {
        KEST_LOG_ERR("KESTMountVolInfoGet() failed" KEST_ERR_FMT, KEST_ERR_ARGS);
        return 0;
    }
    if (!vol.valid) {
        KEST_SET_ERROR(KLIB_ERR_NO_FS_STATS);
        return 0;
    }
    // External disks are written whatever their mount says.
    if (!vol.writable && vol.type != 4 && vol.type != 8) {
        KEST_SET_ERROR(KLIB_ERR_READ_ONLY_FS);
        return 0;
    }
    return 1;
}
