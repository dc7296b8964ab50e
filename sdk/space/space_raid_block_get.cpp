/*
 * Searches the RAID's disks in list order and returns 1 once one of them fills pBlock. Returns 0
 * if none does, and -1 on null arguments.
 */
#include "space_internal.h"

extern "C" int KESTSpaceRaidBlockGet(const RAID_INFO *pRaid, KEST_BLOCK *pBlock) noexcept {
    if (!pRaid || !pBlock) {
        KEST_LOG_ERR("Bad parameters");
        KEST_SET_ERROR(KLIB_ERR_INVALID_ARG);
        return -1;
    }
    for (const RAID_DISK *d = pRaid->disks; d; d = d->next) {
        const int got = KESTSpaceDiskBlockGet(d->szPath, pBlock);
        if (got == 1) return 1;
        // A failing disk is only logged, and the search goes on to the next one.
        if (got < 0) KEST_LOG_ERR("Failed to get KEST-block of '%s'", d->szPath);
    }
    return 0;
}
