// Splits a partition path into its disk part and partition number.
#include <cstring>

#include "disk_internal.h"
#include "kestdiag.hpp"

extern "C" KLIB_API int KESTDiskPartitionNumGet(const char *szPartPath, char *szDiskPart, int cbDiskPart) noexcept {
    KEST_CHECK_PTR(szPartPath, -1);
    KEST_CHECK_PTR(szDiskPart, -1);
    KEST_CHECK_ARG(0 < cbDiskPart, -1);
    // The disk part runs up to the first digit 1 to 9: a 0 belongs to it
    // ("/dev/md0"), the number follows.
    const size_t diskLen = std::strcspn(szPartPath, "123456789");
    if (diskLen == 0) {
        KEST_SET_ERROR(KLIB_ERR_INVALID_ARG);
        return -1;
    }
    // A cut disk part would name another device.
    if (diskLen > static_cast<size_t>(cbDiskPart - 1)) {
        KEST_SET_ERROR(KLIB_ERR_BUF_TOO_SMALL);
        return -1;
    }
    std::memcpy(szDiskPart, szPartPath, diskLen);
    szDiskPart[diskLen] = '\0';
    const char *digits = szPartPath + diskLen;
    if (*digits == '\0') return 0;
    long number = 0;
    for (const char *d = digits; *d >= '0' && *d <= '9'; ++d) {
        number = number * 10 + (*d - '0');
        if (number > 0x7fffffff) {
            KEST_SET_ERROR(KLIB_ERR_INVALID_ARG);
            return -1;
        }
    }
    return static_cast<int>(number);
}
