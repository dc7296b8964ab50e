/*
 * Copies an array record whole, then rebuilds its member chain node by node so the copy shares no
 * member with the source.
 */
#include <cstring>

#include "raid_internal.h"

extern "C" RAID_INFO *KESTRaidInfoDup(const RAID_INFO *pInfo) noexcept {
    KEST_CHECK_PTR(pInfo, nullptr);
    RAID_INFO *copy = KESTRaidInfoAlloc();
    if (!copy) {
        KEST_LOG_ERR("failed to alloc, errno=%m");
        return nullptr;
    }
    std::memcpy(copy, pInfo, sizeof *copy);
    // Cleared first so that a failed allocation frees only the copy's own members, never the
    // source's.
    copy->disks = nullptr;
    for (const RAID_DISK *d = pInfo->disks; d; d = d->next) {
        RAID_DISK *disk = KESTRaidDiskListAlloc();
        if (!disk) {
            KEST_LOG_ERR("failed to alloc, errno=%m");
            KESTRaidInfoFree(copy);
            return nullptr;
        }
        std::memcpy(disk, d, sizeof *disk);
        disk->next = nullptr;
        KESTRaidDiskListPush(&copy->disks, disk);
    }
    return copy;
}
