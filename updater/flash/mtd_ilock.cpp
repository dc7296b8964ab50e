/*
 * Locks or unlocks an entire MTD device: it reads the device's size with MEMGETINFO, then issues
 * MEMLOCK or MEMUNLOCK over the range from offset 0 to that size.
 */
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "flash/flash_internal.h"
#include "platform/mtd.h"

extern "C" int KESTMTDILock(const char *szDevice, int blLock) noexcept {
    if (!szDevice || !*szDevice) {
        KEST_LOG_FN_COLON(LOG_ERR, __func__, "parameter error");
        return -1;
    }
    kest::UniqueFd fd(::open(szDevice, O_RDWR | O_CLOEXEC));
    if (!fd) {
        KEST_LOG_FN_COLON(LOG_ERR, __func__, "fail to open mtd device %s, errno = %d", szDevice, errno);
        return -1;
    }
    mtd_info_user info{};
    if (kest::platform::mtd_request(fd.get(), MEMGETINFO, &info) != 0) {
        KEST_LOG_FN_COLON(LOG_ERR, __func__, "Could not get MTD device info for %s, errno = %d", szDevice, errno);
        return -1;
    }
    erase_info_user range{0, info.size};
    // Only a blLock of exactly 1 locks; 0 and any other value unlock.
    if (kest::platform::mtd_request(fd.get(), blLock == 1 ? MEMLOCK : MEMUNLOCK, &range) != 0) {
        KEST_LOG_BARE(LOG_ERR, "Could not lock/unlock MTD device: %s, errno = %d\n", szDevice, errno);
        return -1;
    }
    return 0;
}
