/*
 * Gets an md array's UUID from the superblock of its first member disk, found through
 * KESTRaidInfoGet. It copies sb.szUUID into szUUID, cut to cbUUID - 1 characters, and returns 1.
 */
#include <cstdio>

#include "raid_internal.h"

extern "C" int KESTRaidUUIDGet(const char *szMdPath, char *szUUID, int cbUUID) noexcept {
    KEST_CHECK_PTR(szMdPath, -1);
    KEST_CHECK_PTR(szUUID, -1);
    KEST_CHECK_ARG(cbUUID > 0, -1);
    RAID_INFO *info = nullptr;
    const int got = KESTRaidInfoGet(szMdPath, &info);
    // A 0 or -1 from KESTRaidInfoGet is returned unchanged; on every later path info is freed.
    if (got <= 0) return got;
    if (!info->disks) {
        KESTRaidInfoFree(info);
        KEST_SET_ERROR(KLIB_ERR_RAID_NO_MEMBER);
        return -1;
    }
    RAID_SUPERBLOCK sb{};
    const int ret = KESTRaidSuperblockGet(info->disks->szPath, &sb);
    if (ret <= 0) {
        KEST_LOG_ERR("Disk [%s] in RAID [%s] has no RAID superblock, ret=%d", info->disks->szPath, szMdPath, ret);
        KESTRaidInfoFree(info);
        // A member with no mdadm output becomes KLIB_ERR_NOT_FOUND, while a -1 keeps the code
        // KESTRaidSuperblockGet set.
        if (ret == 0) KEST_SET_ERROR(KLIB_ERR_NOT_FOUND);
        return -1;
    }
    KESTRaidInfoFree(info);
    std::snprintf(szUUID, static_cast<std::size_t>(cbUUID), "%s", sb.szUUID);
    return 1;
}
