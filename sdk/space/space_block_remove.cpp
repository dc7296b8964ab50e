/*
 * Removes the kest block from every disk of a space. The disks are first listed into a fresh list,
 * then cleared together, and the list is freed on every path after it is allocated.
 */
#include "space_internal.h"

extern "C" int KESTSpaceBlockRemove(const SPACE_INFO *pInfo) noexcept {
    if (!pInfo) {
        KEST_LOG_ERR("Bad parameters");
        KEST_SET_ERROR(KLIB_ERR_INVALID_ARG);
        return -1;
    }
    KLIB_SZ_LIST *disks = KLIBCSzListAlloc(512);
    if (!disks) {
        KEST_LOG_ERR("Failed to alloc space disks, errno=0x%X", static_cast<unsigned>(KLIBCErrorGet()));
        return -1;
    }
    // ret stays -1 unless both enumeration and removal succeed, so all outcomes share one
    // log-and-free exit.
    int ret = -1;
    // The list is passed by address, so the final free releases whatever disks points to after
    // enumeration.
    const int found = KESTSpaceDiskEnum(pInfo, &disks);
    if (found <= 0) {
        KEST_LOG_ERR("Failed to enum disks of space '%s'", pInfo->szPath);
        // A failed listing set its own code; a space of no disks has none yet.
        if (found == 0) KEST_SET_ERROR(KLIB_ERR_NOT_FOUND);
    } else if (KESTSpaceDiskBlockRemove(disks) != 0) {
        KEST_LOG_ERR("Failed to clean kest block");
    } else {
        ret = 0;
    }
    if (ret != 0) KEST_LOG_ERR("Failed to remove kest-block of space '%s'", pInfo->szPath);
    KLIBCSzListFree(disks);
    return ret;
}
