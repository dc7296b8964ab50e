// Whether a block device is there and answers its size.
#include <errno.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>

#include "disk_internal.h"
#include "kestfd.hpp"
#include "kestmem.hpp"
#include "kestdiag.hpp"

// Returns 1 only when the device opens read-only and answers BLKGETSIZE64. An open or ioctl
// failure gives 0 with no error state set, and ENXIO, meaning no medium, is not even logged.
extern "C" KLIB_API int KESTDiskIsExist(const char *szDevPath) noexcept {
    KEST_CHECK_PTR(szDevPath, -1);
    kest::UniqueFd fd(::open(szDevPath, O_RDONLY));
    if (!fd) {
        if (errno != ENXIO) KEST_LOG_ERR("Failed to open %s, errno=%m", szDevPath);
        return 0;
    }
    uint64_t bytes = 0;
    if (::ioctl(fd.get(), BLKGETSIZE64, &bytes) != 0) {
        KEST_LOG_ERR("Failed to ioctl %s, errno=%m", szDevPath);
        return 0;
    }
    return 1;
}
