/*
 * Links a member in front of the list, making it the new head.
 */
#include "raid_internal.h"

extern "C" int KESTRaidDiskListPush(RAID_DISK **ppList, RAID_DISK *pDisk) noexcept {
    KEST_CHECK_PTR(ppList, -1);
    KEST_CHECK_PTR(pDisk, -1);
    pDisk->next = *ppList;
    *ppList = pDisk;
    return 0;
}
