/*
 * Returns the first RAID in the list that a criterion set in pSearch matches, storing it in
 * *ppInfo when that is given. It returns 1 when found, 0 when none matches, and -1 for a NULL
 * search.
 */
#include <cstring>

#include "kestdisk.h"
#include "raid_internal.h"

extern "C" int KESTRaidListSearch(RAID_LIST *pList, const RAID_SEARCH *pSearch, RAID_INFO **ppInfo) noexcept {
    if (!pSearch) {
        KEST_SET_ERROR(KLIB_ERR_INVALID_ARG);
        return -1;
    }
    if (ppInfo) *ppInfo = nullptr;
    for (RAID_LIST *node = pList; node; node = node->next) {
        RAID_INFO *info = node->info;
        if (!info) {
            KEST_LOG_ERR("RAID_INFO is NULL");
            continue;
        }
        bool match = false;
        // In array mode a differing path skips the node entirely, so no other criterion can match
        // it. Member mode only sets match, and the later tests still run.
        if (pSearch->szPath) {
            if (pSearch->pathMode == KEST_RAID_SEARCH_ARRAY) {
                if (std::strcmp(pSearch->szPath, info->szPath) != 0) continue;
                match = true;
            } else if (pSearch->pathMode == KEST_RAID_SEARCH_MEMBER) {
                match = KESTRaidDiskListSearch(info->disks, pSearch->szPath, nullptr) == 1;
            }
        }
        // Only the first member disk's partition number is compared. A node without disks, or
        // whose disk path does not parse, is skipped, including its rebuild test.
        if (pSearch->pPartition) {
            if (!info->disks) continue;
            KEST_DISK_PATH path;
            if (KESTDiskPathParse(info->disks->szPath, &path) != 0) {
                KEST_LOG_ERR("Failed to parse disk path: %s", info->disks->szPath);
                continue;
            }
            if (path.partition == *pSearch->pPartition) match = true;
        }
        if (pSearch->pRebuild) {
            const int state = info->rebuild.state;
            const bool redundant = info->level == KEST_RAID_LEVEL_RAID1 || info->level == KEST_RAID_LEVEL_RAID5 ||
                                   info->level == KEST_RAID_LEVEL_RAID6;
            // pRebuild 0 matches an array with no rebuild. A value of 1 matches a running or
            // started rebuild, but only on RAID1, RAID5 or RAID6, so a RAID0 never matches 1.
            if ((state == KEST_RAID_REBUILD_NONE && *pSearch->pRebuild == 0) ||
                ((state == KEST_RAID_REBUILD_RUNNING || state == KEST_RAID_REBUILD_STARTED) && redundant &&
                 *pSearch->pRebuild == 1)) {
                if (ppInfo) *ppInfo = info;
                return 1;
            }
        }
        if (match) {
            if (ppInfo) *ppInfo = info;
            return 1;
        }
    }
    return 0;
}
