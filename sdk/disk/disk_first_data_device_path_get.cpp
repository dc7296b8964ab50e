// The first data device.
#include "disk_internal.h"
#include "kestdiag.hpp"

// device_path_copy gives /dev/md2 when the system supports RAID, else /dev/sda3. Its nonzero
// result becomes the error state, and szDevPath is then emptied.
extern "C" KLIB_API int KESTDiskFirstDataDevicePathGet(char *szDevPath, int cbDevPath) noexcept {
    if (szDevPath == nullptr || cbDevPath <= 0) {
        KEST_LOG_ERR("out put szDevPath can not be NULL and path length can't be zero");
        KEST_SET_ERROR(KLIB_ERR_INVALID_ARG);
        return -1;
    }
    if (int c = kest::disk::device_path_copy(szDevPath, cbDevPath, "/dev/md2", "/dev/sda3")) {
        KEST_SET_ERROR(c);
        return -1;
    }
    return 0;
}
