/*
 * Judges an array's health from its members. It is crashed with no members or with any member in
 * error, and normal when in-sync members fill every raid slot. It is degraded while the missing
 * count stays within what KESTRaidParityDiskCount allows for the level, and crashed beyond that.
 */
#include "raid_internal.h"

using namespace kest::sdk::raid;

extern "C" int KESTRaidDecideStatus(const RAID_ARRAY_INFO *pArray, const RAID_DISK *pList, int *pStatus) noexcept {
    KEST_CHECK_PTR(pArray, -1);
    KEST_CHECK_PTR(pStatus, -1);
    int members = 0, in_sync = 0, in_error = 0;
    for (const RAID_DISK *d = pList; d; d = d->next) {
        ++members;
        if (d->state == KEST_RAID_DISK_IN_SYNC) ++in_sync;
        if (d->state == KEST_RAID_DISK_ERROR) ++in_error;
    }
    // An unknown level fails the call even when the members alone would settle the status.
    const std::optional<int> level = level_bit(pArray->level);
    if (!level) {
        KEST_LOG_ERR("unknown raid level: %d", pArray->level);
        KEST_SET_ERROR(kErrUnsupportedLevel);
        return -1;
    }
    const int missing = pArray->raid_disks - in_sync;
    if (members == 0 || in_error > 0) *pStatus = KEST_RAID_STATUS_CRASHED;
    else if (missing <= 0) *pStatus = KEST_RAID_STATUS_NORMAL;
    else if (missing > KESTRaidParityDiskCount(*level, pArray->raid_disks)) *pStatus = KEST_RAID_STATUS_CRASHED;
    else *pStatus = KEST_RAID_STATUS_DEGRADED;
    return 0;
}
