/*
 * Checks whether the default copy share exists and, if so, copies its name into szOut. It returns
 * 1 when found, 0 when there is no such share, and -1 for bad arguments, another look-up failure
 * or a buffer too small.
 */
#include <cstring>

#include "share_internal.h"

extern "C" int CheckUsbDefaultFolderExist(int type, char *szOut, int cbOut) noexcept {
    // type is only checked for being non-zero; it is not otherwise used.
    if (!szOut || type == 0) {
        KEST_LOG_ERR("Bad parameter");
        KEST_SET_ERROR(KLIB_ERR_INVALID_ARG);
        return -1;
    }
    KESTSHARE *share = nullptr;
    const int rc = KESTShareGet(KEST_USBCOPY_DEFAULT_SHARE, &share);
    // Freed at once, before rc is checked, because only the share's existence matters and the
    // record must be freed after a failure too.
    KESTShareFree(share);
    if (rc != 0) {
        // 0 is returned with the no-such-share error still set.
        if (KLIBCErrorGet() == KLIB_ERR_NO_SUCH_SHARE) return 0;
        KEST_LOG_ERR("Bad parameter");
        return -1;
    }
    // sizeof on the literal counts the NUL, so "public" needs a cbOut of at least 7.
    if (cbOut < static_cast<int>(sizeof KEST_USBCOPY_DEFAULT_SHARE)) {
        KEST_LOG_ERR("Bad parameter");
        KEST_SET_ERROR(KLIB_ERR_BUF_TOO_SMALL);
        return -1;
    }
    // Copies the terminating NUL along with the name.
    std::memcpy(szOut, KEST_USBCOPY_DEFAULT_SHARE, sizeof KEST_USBCOPY_DEFAULT_SHARE);
    return 1;
}
