/*
 * Finds a member on the same disk as a given path by stripping partition numbers from both names
 * with KESTDiskPartitionNumRemove and comparing the rest; the first match wins.
 */
#include <cstring>

#include "kestdisk.h"
#include "raid_internal.h"

extern "C" int KESTRaidDiskListSearch(RAID_DISK *pList, const char *szDiskPath, RAID_DISK **ppDisk) noexcept {
    if (!szDiskPath) {
        KEST_SET_ERROR(KLIB_ERR_INVALID_ARG);
        return -1;
    }
    char want[64];
    if (KESTDiskPartitionNumRemove(szDiskPath, want, sizeof want) != 0) return -1;
    for (RAID_DISK *d = pList; d; d = d->next) {
        char disk[64];
        // A member name that cannot be stripped is skipped rather than treated as an error.
        if (KESTDiskPartitionNumRemove(d->szPath, disk, sizeof disk) != 0) continue;
        if (std::strcmp(disk, want) == 0) {
            if (ppDisk) *ppDisk = d;
            return 1;
        }
    }
    return 0;
}
