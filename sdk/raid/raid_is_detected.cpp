/*
 * Tells whether an md node holds an array by trying the array-info request: 1 when it succeeds, 0
 * when it reports KLIB_ERR_NOT_AVAILABLE, and -1 on an open failure or any other error.
 */
#include "kestfd.hpp"
#include "platform/md.h"
#include "raid_internal.h"

extern "C" int KESTRaidIsDetected(const char *szMdPath) noexcept {
    KEST_CHECK_PTR(szMdPath, -1);
    kest::UniqueFd fd(kest::platform::md_open(szMdPath));
    if (!fd) {
        KEST_SET_ERROR(KLIB_ERR_OPEN_FAILED);
        return -1;
    }
    RAID_ARRAY_INFO array;
    if (KESTRaidIoctlInfo(fd.get(), &array) == 0) return 1;
    if (KLIBCErrorGet() == KLIB_ERR_NOT_AVAILABLE) return 0;
    KEST_LOG_ERR("Failed to ioctl %s, errno=0X%X", szMdPath, static_cast<unsigned>(KLIBCErrorGet()));
    return -1;
}
