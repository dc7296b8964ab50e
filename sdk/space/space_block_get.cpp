/*
 * Reads the kest block of a space. A single disk is read directly; otherwise each RAID of the
 * space is tried in list order.
 */
#include "space_internal.h"

extern "C" int KESTSpaceBlockGet(const SPACE_INFO *pInfo, KEST_BLOCK *pBlock) noexcept {
    if (!pInfo || !pBlock) {
        KEST_LOG_ERR("Bad parameters");
        KEST_SET_ERROR(KLIB_ERR_INVALID_ARG);
        return -1;
    }
    if (pInfo->deviceType == KEST_SPACE_DEV_SINGLE_DISK) return KESTSpaceDiskBlockGet(pInfo->szPath, pBlock);
    for (const RAID_LIST *node = pInfo->pRaids; node; node = node->next) {
        if (!node->info) continue;
        const int got = KESTSpaceRaidBlockGet(node->info, pBlock);
        // The first RAID that returns 1 wins. Errors are only logged and the search goes on, so 0
        // means no RAID held a block.
        if (got == 1) return 1;
        if (got < 0) KEST_LOG_ERR("failed to get RAID block of [%s]", node->info->szPath);
    }
    return 0;
}
