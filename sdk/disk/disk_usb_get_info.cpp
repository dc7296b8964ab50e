// Size of a USB disk in MiB.
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>

#include <string>

#include "disk_internal.h"
#include "kestfd.hpp"
#include "kestmem.hpp"
#include "kestdiag.hpp"
#include "kestguard.hpp"

namespace {

// szName is a bare device name; "/dev/" is always prepended.
int usb_get_info(const char *szName, uint64_t *pSizeMiB) {
    KEST_CHECK_PTR(szName, -1);
    KEST_CHECK_PTR(pSizeMiB, -1);
    const std::string dev = std::string("/dev/") + szName;
    kest::UniqueFd fd(::open(dev.c_str(), O_RDONLY));
    uint64_t bytes = 0;
    // An open failure and an ioctl failure both give KLIB_ERR_IO. The size below is divided by 512
    // and then by 2048, one MiB rounded down, so 16,008,609,792 bytes gives 31,266,816 sectors and
    // then 15,267 MiB.
    if (!fd || ::ioctl(fd.get(), BLKGETSIZE64, &bytes) != 0) {
        KEST_SET_ERROR(KLIB_ERR_IO);
        return -1;
    }
    *pSizeMiB = bytes / 512 / 2048;
    return 0;
}

}  // namespace

extern "C" KLIB_API int KESTDiskUSBGetInfo(const char *szName, uint64_t *pSizeMiB) noexcept {
    return KEST_GUARDED(-1, usb_get_info(szName, pSizeMiB));
}
