/*
 * Fills one external node straight from the file system mounted at szRoot, with no storage-space
 * record behind it. Writable follows only the mount's access.
 */
#include <cstring>

#include "kestfs.h"
#include "volume_internal.h"

extern "C" int KESTMountVolInfoFromFS(const char *szRoot, const KEST_VOL_PATH *pVolPath,
                                      KESTVOLINFOLIST *pInfo) noexcept {
    KEST_CHECK_PTR(szRoot, -1);
    KEST_CHECK_PTR(pVolPath, -1);
    KEST_CHECK_PTR(pInfo, -1);
    FS_INFO *fs = nullptr;
    const int rc = FSInfoGet(szRoot, &fs);
    if (rc < 0) KEST_LOG_ERR("Failed to FSInfoGet (%s)", szRoot);
    // A root reported as not mounted (rc 0) and a missing record both end as 0x0600. pInfo stays
    // untouched until the measurement succeeds.
    if (rc != 1 || !fs) {
        FSInfoFree(fs);
        KEST_SET_ERROR(KLIB_ERR_NOT_AVAILABLE);
        return -1;
    }
    std::memset(pInfo, 0, sizeof *pInfo);
    pInfo->number = pVolPath->number;
    pInfo->type = pVolPath->type;
    pInfo->container = KEST_VOL_CONTAINER_EXTERNAL;
    pInfo->fsType = fs->fsType;
    kest::sdk::volume::put_field(pInfo->szDevice, fs->szDevice);
    pInfo->fsInfoValid = 1;
    kest::sdk::volume::put_field(pInfo->szPath, szRoot);
    pInfo->ullFree = fs->ullAvail;
    pInfo->ullTotal = fs->ullTotal;
    pInfo->writable = fs->access == KEST_FS_ACCESS_RW ? 1 : 0;
    FSInfoFree(fs);
    return 0;
}
