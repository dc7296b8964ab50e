/*
 * Returns how many of raidDisks hold redundancy for a level. RAID1 with 3 disks gives 2, RAID10
 * with 4 gives 2, RAID5 gives 1 and RAID6 gives 2; an unknown level gives -1.
 */
#include "raid_internal.h"

extern "C" int KESTRaidParityDiskCount(int level, int raidDisks) noexcept {
    switch (level) {
    case KEST_RAID_LEVEL_RAID0:
    case KEST_RAID_LEVEL_LINEAR: return 0;
    case KEST_RAID_LEVEL_RAID1: return raidDisks - 1;
    case KEST_RAID_LEVEL_RAID5: return 1;
    case KEST_RAID_LEVEL_RAID6: return 2;
    case KEST_RAID_LEVEL_RAID10: return raidDisks / 2;
    default:
        KEST_LOG_ERR("bad parameters: unknown raid level='%d'", level);
        KEST_SET_ERROR(KLIB_ERR_INVALID_ARG);
        return -1;
    }
}
