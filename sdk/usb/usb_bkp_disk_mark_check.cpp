// The backup-disk marker sector.
#include <cstring>

#include "kestdisk.h"
#include "kestguard.hpp"
#include "usb_internal.h"

extern "C" KLIB_API int KESTUSBBkpDiskMarkCheck(const char *szDev, unsigned char *pBuf) noexcept {
    KEST_CHECK_PTR(szDev, -1);
    KEST_CHECK_PTR(pBuf, -1);
    if (KESTReadOneSectorFromDev(szDev, KEST_USB_BKP_MARK_SECTOR, pBuf) != 0) return -1;
    // The text and its terminating zero.
    return std::memcmp(pBuf, KEST_USB_BKP_MARK, sizeof KEST_USB_BKP_MARK) == 0 ? 0 : -1;
}
