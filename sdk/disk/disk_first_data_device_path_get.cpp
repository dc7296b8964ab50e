// The first data device.
#include <cstdio>

#include "disk_internal.h"
#include "kestcore.h"
#include "kestdiag.hpp"

extern "C" KLIB_API int KESTDiskFirstDataDevicePathGet(char *szDevPath, int cbDevPath) {
    if (szDevPath == nullptr || cbDevPath <= 0) {
        KEST_LOG_ERR("out put szDevPath can not be NULL and path length can't be zero");
        KEST_SET_ERROR(KLIB_ERR_INVALID_ARG);
        return -1;
    }
    const char *dev = KLIBCConfSupportRaid() == 1 ? "/dev/md2" : "/dev/sda3";
    const int n = std::snprintf(szDevPath, static_cast<size_t>(cbDevPath), "%s", dev);
    if (n >= cbDevPath) {
        szDevPath[0] = '\0';
        KEST_SET_ERROR(KLIB_ERR_BUF_TOO_SMALL);
        return -1;
    }
    return 0;
}
