/*
 * Counts members whose state shares any bit with mask; a NULL list gives 0 and an error.
 */
#include "raid_internal.h"

extern "C" int KESTRaidDiskCount(const RAID_DISK *pList, int mask) noexcept {
    if (!pList) {
        KEST_SET_ERROR(KLIB_ERR_INVALID_ARG);
        return 0;
    }
    int n = 0;
    for (; pList; pList = pList->next)
        if (pList->state & mask) ++n;
    return n;
}
