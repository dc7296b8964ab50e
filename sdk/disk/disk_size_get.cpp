// Size of a block device in sectors.
#include <errno.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>

#include "disk_internal.h"
#include "kestfd.hpp"
#include "kestmem.hpp"
#include "kestdiag.hpp"

// Returns 1 with whole 512-byte sectors, rounded down, so 1,000,204,886,016 bytes gives
// 1,953,525,168. ENXIO returns 0 with *pSectors untouched, and other open or ioctl failures return
// -1.
extern "C" KLIB_API int KESTDiskSizeGet(const char *szDevPath, uint64_t *pSectors) noexcept {
    KEST_CHECK_PTR(szDevPath, -1);
    KEST_CHECK_PTR(pSectors, -1);
    kest::UniqueFd fd(::open(szDevPath, O_RDONLY));
    if (!fd) {
        if (errno == ENXIO) return 0;  // no medium, as in an empty card reader
        KEST_LOG_ERR("Failed to open %s, errno=%m", szDevPath);
        KEST_SET_ERROR(KLIB_ERR_OPEN_FAILED);
        return -1;
    }
    uint64_t bytes = 0;
    if (::ioctl(fd.get(), BLKGETSIZE64, &bytes) != 0) {
        KEST_LOG_ERR("Failed to ioctl %s, errno=%m", szDevPath);
        KEST_SET_ERROR(KLIB_ERR_IO);
        return -1;
    }
    *pSectors = bytes / 512;
    return 1;
}
