/*
 * Stops an md array with mdadm -S, then passes the array's info and the UUID read before the stop
 * to KESTRaidCleanSuperblock. The public call runs the work under KEST_GUARDED.
 */
#include "kestguard.hpp"
#include "raid_internal.h"

using namespace kest::sdk::raid;

namespace {

int raid_remove(const RAID_INFO *pInfo) {
    KEST_CHECK_PTR(pInfo, -1);
    // Only a path of exactly /dev/md<N> passes, so "/dev/md0p1" is refused with KLIB_ERR_BAD_PATH
    // before mdadm runs.
    if (!md_number(pInfo->szPath)) {
        KEST_LOG_ERR("invalide path %s, errno=%m", pInfo->szPath);
        KEST_SET_ERROR(KLIB_ERR_BAD_PATH);
        return -1;
    }
    // The UUID is read while the array still runs: its members say it.
    char uuid[KEST_RAID_UUID_MAX] = {};
    const int has_uuid = KESTRaidUUIDGet(pInfo->szPath, uuid, sizeof uuid);
    if (mdadm_action({"-S", pInfo->szPath}) != 0) {
        KEST_LOG_ERR("Failed to mdadm stop '%s'", pInfo->szPath);
        KEST_SET_ERROR(KLIB_ERR_CHILD_FAILED);
        return -1;
    }
    // A failed or empty UUID read skips the superblock cleanup, but the call still returns 0 once
    // the stop has succeeded.
    if (has_uuid == 1 && uuid[0]) {
        KEST_LOG_ERR("[Info] clean RAID superblock of %s", pInfo->szPath);
        KESTRaidCleanSuperblock(pInfo, uuid);
    }
    return 0;
}

}  // namespace

extern "C" int KESTRaidRemove(const RAID_INFO *pInfo) noexcept {
    return KEST_GUARDED(-1, raid_remove(pInfo));
}
