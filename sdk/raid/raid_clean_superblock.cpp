/*
 * Wipes the RAID superblock from sd partitions whose superblock carries a given array UUID. Each
 * line of the kernel's partition list that holds sd becomes a /dev path. That path is examined
 * with mdadm -E and, when the UUID matches, zeroed with mdadm --zero-superblock. The first wipe
 * that fails ends the scan with -1.
 */
#include <cstring>
#include <string>
#include <string_view>

#include "kestfd.hpp"
#include "kestguard.hpp"
#include "raid_internal.h"

using namespace kest::sdk::raid;

namespace {

int clean_superblock(const RAID_INFO *pInfo, const char *szUUID) {
    KEST_CHECK_PTR(pInfo, -1);
    KEST_CHECK_PTR(szUUID, -1);
    // The disk partitions the kernel lists (its lines that hold "sd").
    kest::UniqueFile f(std::fopen(kProcPartitions, "re"));
    if (!f) {
        KEST_SET_ERROR(KLIB_ERR_OPEN_FAILED);
        return -1;
    }
    int cleaned = 0;
    char buf[1024];
    while (std::fgets(buf, sizeof buf, f.get())) {
        const std::optional<std::string> device = partition_device_of(buf);
        // Names that fail the path check, such as one starting with '-', are skipped before mdadm
        // ever sees them.
        if (!device || !device_path_ok(*device)) continue;
        RAID_SUPERBLOCK sb{};
        // A partition whose superblock is absent or cannot be read is skipped rather than failing
        // the scan.
        if (KESTRaidSuperblockGet(device->c_str(), &sb) <= 0 || std::strcmp(sb.szUUID, szUUID) != 0) continue;
        if (mdadm_action({"--zero-superblock", *device}) != 0) {
            KEST_LOG_ERR("Failed to clean suerblock of '%s'", device->c_str());
            KEST_SET_ERROR(KLIB_ERR_CHILD_FAILED);
            return -1;
        }
        KEST_LOG_ERR("[Info] Clean RAID superblock on '%s'", device->c_str());
        ++cleaned;
    }
    return cleaned;
}

}  // namespace

extern "C" int KESTRaidCleanSuperblock(const RAID_INFO *pInfo, const char *szUUID) noexcept {
    return KEST_GUARDED(-1, clean_superblock(pInfo, szUUID));
}
