/*
 * Reads a block device's size in bytes into *pBytes and returns 0, or returns -1 with a logged
 * message and error code on a null argument, a failed open or a failed size request. Paths
 * starting "/dev/md" are opened and queried through the platform md helpers, and any other path is
 * opened read-only and asked with BLKGETSIZE64.
 */
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>

#include "kestfd.hpp"
#include "platform/md.h"
#include "space_internal.h"

extern "C" int KESTSpaceDeviceSizeGet(const char *szDevPath, uint64_t *pBytes) noexcept {
    if (!szDevPath || !pBytes) {
        KEST_LOG_ERR("Bad parameters");
        KEST_SET_ERROR(KLIB_ERR_INVALID_ARG);
        return -1;
    }
    // An array goes through the md requests, which on the appliance are the
    // same ioctl on the same device.
    const bool md = std::strncmp(szDevPath, "/dev/md", 7) == 0;
    kest::UniqueFd fd(md ? kest::platform::md_open(szDevPath) : ::open(szDevPath, O_RDONLY | O_CLOEXEC));
    if (!fd) {
        KEST_LOG_ERR("Failed to open %s, errno = %m", szDevPath);
        KEST_SET_ERROR(KLIB_ERR_OPEN_FAILED);
        return -1;
    }
    uint64_t bytes = 0;
    const int rc = md ? kest::platform::md_request(fd.get(), kest::platform::kMdBlockSize64, &bytes)
                      : ::ioctl(fd.get(), BLKGETSIZE64, &bytes);
    // *pBytes is written only after the request succeeds, so on any failure the caller's value is
    // left as it was.
    if (rc != 0) {
        KEST_LOG_ERR("Failed to get size of device : %s , errno = %m", szDevPath);
        KEST_SET_ERROR(KLIB_ERR_SYSCALL);
        return -1;
    }
    *pBytes = bytes;
    return 0;
}
