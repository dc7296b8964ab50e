/*
 * Builds the full record of one array /dev/md<N>: the driver's array information and byte size,
 * the per-member size, the sysfs members, the rebuild status and the health. The record is held by
 * a unique_ptr until it is handed out, so every failing step frees it along with any members read
 * so far. A driver reply with the not-available code gives 0 instead of -1.
 */
#include <cstdio>
#include <cstring>
#include <memory>

#include "kestfd.hpp"
#include "kestguard.hpp"
#include "platform/md.h"
#include "raid_internal.h"

using namespace kest::sdk::raid;

namespace {

struct InfoFree {
    void operator()(RAID_INFO *p) const { KESTRaidInfoFree(p); }
};

int info_get(const char *szPath, RAID_INFO **ppInfo) {
    KEST_CHECK_PTR(szPath, -1);
    KEST_CHECK_PTR(ppInfo, -1);
    const std::optional<int> n = md_number(szPath);
    if (!n) {
        KEST_LOG_ERR("invalide path %s, errno=%m", szPath);
        KEST_SET_ERROR(KLIB_ERR_BAD_PATH);
        return -1;
    }
    std::unique_ptr<RAID_INFO, InfoFree> info(KESTRaidInfoAlloc());
    if (!info) return -1;
    info->mdNum = *n;
    std::snprintf(info->szPath, sizeof info->szPath, "%s", szPath);
    kest::UniqueFd fd(kest::platform::md_open(szPath));
    if (!fd) {
        KEST_SET_ERROR(KLIB_ERR_OPEN_FAILED);
        return -1;
    }
    RAID_ARRAY_INFO array;
    if (KESTRaidIoctlInfo(fd.get(), &array) != 0) return KLIBCErrorGet() == KLIB_ERR_NOT_AVAILABLE ? 0 : -1;

    const std::optional<int> level = level_bit(array.level);
    if (!level) KEST_LOG_ERR("Not supported RAID level: %d", array.level);
    // An unknown level is logged and stored as 0; KESTRaidDecideStatus below then fails the call
    // with the unsupported-level code.
    info->level = level.value_or(0);
    info->sbMajor = array.major_version;
    info->sbMinor = array.minor_version;
    info->raidDisks = array.raid_disks;
    info->activeDisks = array.active_disks;
    info->spareDisks = array.spare_disks;
    if (KESTRaidIoctlSize(fd.get(), &info->size) != 0) return -1;

    // Below 4 GiB the driver's own KiB figure is exact; a version-1 array
    // beyond it has only sysfs to say.
    uint64_t kib = 0;
    // Version-0 arrays, and others under 4 GiB with a nonzero figure, use the driver's KiB.
    // Otherwise the sysfs sectors are halved, e.g. 2097152 sectors give 1048576 KiB and a
    // memberSize of 1 GiB.
    if (array.major_version == 0 || (info->size < 0xFFFFFFFFull && array.size != 0))
        kib = static_cast<uint32_t>(array.size);
    else
        kib = KESTRaidComponentSizeGet(fd.get()) / 2;
    if (info->level == KEST_RAID_LEVEL_RAID0 || info->level == KEST_RAID_LEVEL_LINEAR) kib = 0;
    info->memberSize = kib * 1024;

    if (KESTRaidDiskListGet(szPath, &info->disks) != 0) return -1;
    if (KESTRaidRebuildStatusGet(fd.get(), &info->rebuild) != 0) return -1;
    if (array.level == 10) {
        if (KESTRaidIoctlStatus(fd.get(), &info->status) != 0) return -1;
    } else if (KESTRaidDecideStatus(&array, info->disks, &info->status) != 0) {
        return -1;
    }
    *ppInfo = info.release();
    return 1;
}

}  // namespace

extern "C" int KESTRaidInfoGet(const char *szPath, RAID_INFO **ppInfo) noexcept {
    return KEST_GUARDED(-1, info_get(szPath, ppInfo));
}
