/*
 * Opens an MTD device read-only and copies its MEMGETINFO result into the caller's buffer, which
 * must hold at least an mtd_info_user; only that many bytes are written.
 */
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "flash/flash_internal.h"
#include "platform/mtd.h"

extern "C" int KESTMTDGetDeviceInfo(const char *szDevice, void *pInfo, int cbInfo) noexcept {
    if (!szDevice || !pInfo || cbInfo < static_cast<int>(sizeof(mtd_info_user))) {
        KEST_LOG_FN_COLON(LOG_ERR, __func__, "parameter error");
        return -1;
    }
    kest::UniqueFd fd(::open(szDevice, O_RDONLY | O_CLOEXEC));
    if (!fd) {
        KEST_LOG_FN_COLON(LOG_ERR, __func__, "fail to open mtd device, errno = %d", errno);
        return -1;
    }
    mtd_info_user info{};
    // Both failures are logged with the errno left by the failing call.
    if (kest::platform::mtd_request(fd.get(), MEMGETINFO, &info) != 0) {
        KEST_LOG_FN_COLON(LOG_ERR, __func__, "fail to get mtd size, errno = %d", errno);
        return -1;
    }
    std::memcpy(pInfo, &info, sizeof info);
    return 0;
}
