// /dev/<name><n> of a disk path and a partition number.
#include <cstdio>
#include <string>

#include "disk_internal.h"
#include "kestdiag.hpp"

// Builds the name in a local buffer through KESTDiskDevicePartitionNameGet, then prefixes "/dev/",
// so "sda" with 2 becomes "/dev/sda2". The name step's failures return -1 with the error state it
// set.
extern "C" KLIB_API int KESTDiskDevicePartitionPathGet(const char *szDiskPath, int partition, char *szOut,
                                                       int cbOut) noexcept {
    if (szDiskPath == nullptr || szOut == nullptr || cbOut <= 0) {
        KEST_LOG_ERR("out put szPartitionPath can not be NULL and path length can't be zero");
        KEST_SET_ERROR(KLIB_ERR_INVALID_ARG);
        return -1;
    }
    // A disk name too long for this buffer fails in the name step with KLIB_ERR_BUF_TOO_SMALL.
    char name[KEST_DISK_PATH_MAX * 2];
    if (KESTDiskDevicePartitionNameGet(szDiskPath, partition, name, sizeof name) != 0) {
        KEST_LOG_ERR("fail to get device partition name");
        return -1;
    }
    const int n = std::snprintf(szOut, static_cast<size_t>(cbOut), "/dev/%s", name);
    // The output needs five bytes more than the name plus its NUL.
    if (n < 0 || n >= cbOut) {
        szOut[0] = '\0';
        KEST_SET_ERROR(KLIB_ERR_BUF_TOO_SMALL);
        return -1;
    }
    return 0;
}
