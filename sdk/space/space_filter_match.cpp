/*
 * Decides whether one space record passes a filter and returns 1 or 0. A filter field left null is
 * ignored, and each field that is set must agree with the record, so the filter is an AND of its
 * set fields.
 */
#include "space_internal.h"

using namespace kest::sdk::space;

namespace {

bool valid_type(int type) {
    return type == KEST_SPACE_TYPE_VOLUME || type == KEST_SPACE_TYPE_ISCSI || type == KEST_SPACE_TYPE_POOL ||
           type == KEST_SPACE_TYPE_SSD_CACHE || type == KEST_SPACE_TYPE_UNUSED;
}

// Array-based device types match when the raid list search finds the disk as a member, and a
// single disk compares whole disks. Any device type not listed always counts as containing the
// disk.
bool has_member_disk(const SPACE_INFO *s, const char *disk) {
    switch (s->deviceType) {
    case KEST_SPACE_DEV_VG_RAID:
    case KEST_SPACE_DEV_RAID:
    case KEST_SPACE_DEV_WHOLE_DISK:
    case KEST_SPACE_DEV_MIXED:
    case KEST_SPACE_DEV_VG_MULTI_RAID: {
        RAID_SEARCH search{disk, nullptr, nullptr, KEST_RAID_SEARCH_MEMBER};
        return s->pRaids && KESTRaidListSearch(s->pRaids, &search, nullptr) == 1;
    }
    case KEST_SPACE_DEV_SINGLE_DISK: return whole_disk(s->szPath) == whole_disk(disk);
    default: return true;
    }
}

bool has_array(const SPACE_INFO *s, const char *path) {
    for (const RAID_LIST *n = s->pRaids; n; n = n->next)
        if (n->info && std::strcmp(n->info->szPath, path) == 0) return true;
    return false;
}

}  // namespace

extern "C" int KESTSpaceFilterMatch(const SPACE_FILTER *pFilter, const SPACE_INFO *pInfo) noexcept {
    if (!pFilter || !pInfo) return 0;
    const SPACE_FILTER &f = *pFilter;
    // With a reference filter, a record of unknown type is logged and rejected, and a pool never
    // matches.
    if (f.szReference) {
        if (!valid_type(pInfo->type)) {
            KEST_LOG_ERR("bad space type: %d", pInfo->type);
            return 0;
        }
        if (pInfo->type == KEST_SPACE_TYPE_POOL || std::strcmp(pInfo->szReference, f.szReference) != 0) return 0;
    }
    if (f.szPath && std::strcmp(pInfo->szPath, f.szPath) != 0) return 0;
    if (f.szDisk && !has_member_disk(pInfo, f.szDisk)) return 0;
    if (f.szVGPath && (!pInfo->pVG || std::strcmp(pInfo->pVG->szPath, f.szVGPath) != 0)) return 0;
    if (f.szVGUUID && (!pInfo->pVG || std::strcmp(pInfo->pVG->szUUID, f.szVGUUID) != 0)) return 0;
    if (f.szRaidPath && !has_array(pInfo, f.szRaidPath)) return 0;
    // A record whose device path equals its own path never passes a device path filter, whatever
    // the filter holds.
    if (f.szDevPath &&
        (std::strcmp(pInfo->szDevPath, pInfo->szPath) == 0 || std::strcmp(pInfo->szDevPath, f.szDevPath) != 0))
        return 0;
    if (f.pStatus && pInfo->status != *f.pStatus) return 0;
    // The mask passes a record whose type shares any bit with it.
    if (f.pTypeMask && (pInfo->type & *f.pTypeMask) == 0) return 0;
    return 1;
}
