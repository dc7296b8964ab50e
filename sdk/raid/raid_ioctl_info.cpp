/*
 * Fills a RAID_ARRAY_INFO directly from the md driver's array-info request. The asserts fix its
 * size and field offsets to match the platform struct it is written as.
 */
#include <cerrno>

#include "platform/md.h"
#include "raid_internal.h"

static_assert(sizeof(RAID_ARRAY_INFO) == sizeof(kest::platform::MdArrayInfo));
static_assert(sizeof(RAID_ARRAY_INFO) == 72);
static_assert(offsetof(RAID_ARRAY_INFO, level) == 16 && offsetof(RAID_ARRAY_INFO, chunk_size) == 68);

extern "C" int KESTRaidIoctlInfo(int fd, RAID_ARRAY_INFO *pArray) noexcept {
    KEST_CHECK_PTR(pArray, -1);
    if (kest::platform::md_request(fd, kest::platform::kMdGetArrayInfo, pArray) >= 0) return 0;
    // ENODEV is reported as KLIB_ERR_NOT_AVAILABLE without a log, and KESTRaidIsDetected turns
    // that code into 0 rather than an error.
    if (errno == ENODEV) {
        KEST_SET_ERROR(KLIB_ERR_NOT_AVAILABLE);
        return -1;
    }
    KEST_LOG_ERR("Failed to ioctl for raid status, errno=%m");
    KEST_SET_ERROR(kest::sdk::raid::kErrKernelCall);
    return -1;
}
