// Size, model and temperature of a disk.
#include <errno.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>

#include <cstdio>
#include <cstring>
#include <memory>

#include "disk_internal.h"
#include "kestfd.hpp"
#include "kestmem.hpp"
#include "kestdiag.hpp"

// *ppInfo is written only on the return of 1. The parsed path, size, model and temperature are all
// gathered into a record that is freed on any earlier return.
extern "C" KLIB_API int KESTDiskInfoGet(const char *szPath, KEST_DISK_INFO **ppInfo) noexcept {
    if (szPath == nullptr || ppInfo == nullptr) {
        KEST_LOG_ERR("bad paramters");
        KEST_SET_ERROR(KLIB_ERR_INVALID_ARG);
        return -1;
    }
    // KESTDiskInfoFree is the deleter, so every early return frees the record. Ownership passes to
    // the caller only through release() at the end.
    std::unique_ptr<KEST_DISK_INFO, void (*)(KEST_DISK_INFO *)> info(
        static_cast<KEST_DISK_INFO *>(kest::core::mem_calloc(1, sizeof(KEST_DISK_INFO))), KESTDiskInfoFree);
    if (!info) {
        KEST_LOG_ERR("Failed to calloc for %s, errno=%m", szPath);
        KEST_SET_ERROR(KLIB_ERR_OUT_OF_MEMORY);
        return -1;
    }
    if (KESTDiskPathParse(szPath, &info->path) != 0) {
        KEST_LOG_ERR("Failed to parse disk path %s", szPath);
        return -1;
    }
    char whole[KEST_DISK_PATH_MAX] = {};
    // Size, model and temperature are read from the whole disk, so the partition number is cut
    // first. A missing "/dev/" is then added, so "sdb2" becomes "/dev/sdb".
    if (KESTDiskPartitionNumRemove(szPath, whole, sizeof whole) != 0) return -1;
    char dev[KEST_DISK_PATH_MAX] = {};
    const int n = std::snprintf(dev, sizeof dev, "%s%s", std::strncmp(whole, "/dev", 4) == 0 ? "" : "/dev/", whole);
    if (n < 0 || static_cast<size_t>(n) >= sizeof dev) {
        KEST_SET_ERROR(KLIB_ERR_BUF_TOO_SMALL);
        return -1;
    }

    kest::UniqueFd fd(::open(dev, O_RDONLY));
    if (!fd) {
        // ENXIO returns 0 after the path was parsed, and the record is discarded.
        if (errno == ENXIO) return 0;  // no medium
        KEST_LOG_ERR("Failed to open %s, errno=%m", dev);
        KEST_SET_ERROR(KLIB_ERR_OPEN_FAILED);
        return -1;
    }
    uint64_t bytes = 0;
    if (::ioctl(fd.get(), BLKGETSIZE64, &bytes) != 0) {
        KEST_LOG_ERR("Failed to ioctl %s, errno=%m", dev);
        KEST_SET_ERROR(KLIB_ERR_IO);
        return -1;
    }
    // The descriptor is closed before the model lookup, which opens the device again itself.
    fd.reset();
    // Rounds down to a multiple of 512, so 1,000 bytes gives 512.
    info->size = bytes & ~static_cast<uint64_t>(511);
    // dev and szDevPath are both KEST_DISK_PATH_MAX bytes, so the whole zero-filled buffer is
    // copied.
    std::memcpy(info->szDevPath, dev, sizeof dev);
    // A model that cannot be read is no failure; the field is left empty.
    if (KESTDiskModelGet(dev, info->szModel, sizeof info->szModel) != 0) info->szModel[0] = '\0';
    info->temperature = KESTDiskTemperatureGet(dev);
    *ppInfo = info.release();
    return 1;
}
