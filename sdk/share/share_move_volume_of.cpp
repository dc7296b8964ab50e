#include <cstdio>
#include <cstring>

#include "share_internal.h"

// The path up to its second '/', or its third on models whose USB disks
// hold volumes of their own (/volumeUSB1/usbshare1 of
// /volumeUSB1/usbshare1/music).
extern "C" int ShareMoveVolumeOf(const char *szPath, char *szOut, int cbOut) noexcept {
    const char *end = szPath && *szPath ? std::strchr(szPath + 1, '/') : nullptr;
    if (end && kest::sdk::share::support_key_yes("support_usb_volume")) end = std::strchr(end + 1, '/');
    if (!end || !szOut || cbOut <= 0) {
        KEST_LOG_ERR("Bad parameters: %s", szPath ? szPath : "(null)");
        KEST_SET_ERROR(KLIB_ERR_INVALID_ARG);
        return -1;
    }
    const int len = static_cast<int>(end - szPath);
    if (len >= cbOut) {
        KEST_SET_ERROR(KLIB_ERR_BUF_TOO_SMALL);
        return -1;
    }
    std::snprintf(szOut, static_cast<std::size_t>(cbOut), "%.*s", len, szPath);
    return 0;
}
