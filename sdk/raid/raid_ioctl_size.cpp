/*
 * Reads the md device's size in bytes through the 64-bit block-size request. Failures map as in
 * KESTRaidIoctlInfo.
 */
#include <cerrno>

#include "platform/md.h"
#include "raid_internal.h"

extern "C" int KESTRaidIoctlSize(int fd, uint64_t *pBytes) noexcept {
    KEST_CHECK_PTR(pBytes, -1);
    std::uint64_t bytes = 0;
    // The request writes into a local, so *pBytes changes only when it succeeds.
    if (kest::platform::md_request(fd, kest::platform::kMdBlockSize64, &bytes) >= 0) {
        *pBytes = bytes;
        return 0;
    }
    if (errno == ENODEV) {
        KEST_SET_ERROR(KLIB_ERR_NOT_AVAILABLE);
        return -1;
    }
    KEST_LOG_ERR("Failed to ioctl for raid status, errno=%m");
    KEST_SET_ERROR(kest::sdk::raid::kErrKernelCall);
    return -1;
}
