/*
 * Asks the md driver for the array's health and maps its raw code to the SDK's status constants.
 * ENODEV and other failures are reported as in KESTRaidIoctlInfo.
 */
#include <cerrno>

#include "platform/md.h"
#include "raid_internal.h"

extern "C" int KESTRaidIoctlStatus(int fd, int *pStatus) noexcept {
    KEST_CHECK_PTR(pStatus, -1);
    std::int32_t status = 0;
    if (kest::platform::md_request(fd, kest::platform::kMdRaidStatus, &status) < 0) {
        if (errno == ENODEV) {
            KEST_SET_ERROR(KLIB_ERR_NOT_AVAILABLE);
            return -1;
        }
        KEST_LOG_ERR("Failed to ioctl for raid status, errno=%m");
        KEST_SET_ERROR(kest::sdk::raid::kErrKernelCall);
        return -1;
    }
    // Only 0 (normal), 1 (degraded) and 2 (crashed) are known. Any other value, say 3, is logged,
    // fails with kErrKernelCall and leaves *pStatus unset.
    switch (status) {
    case 0: *pStatus = KEST_RAID_STATUS_NORMAL; return 0;
    case 1: *pStatus = KEST_RAID_STATUS_DEGRADED; return 0;
    case 2: *pStatus = KEST_RAID_STATUS_CRASHED; return 0;
    default:
        KEST_LOG_ERR("unknown raid status, status=%d", status);
        KEST_SET_ERROR(kest::sdk::raid::kErrKernelCall);
        return -1;
    }
}
