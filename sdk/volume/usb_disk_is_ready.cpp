#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "volume_internal.h"

namespace {

constexpr char kApplying[] = "/tmp/usbdiskapplying";

}  // namespace

extern "C" int KESTUSBDiskIsReady(const char *szDev) noexcept {
    KEST_CHECK_PTR(szDev, 0);
    // The hot-plug side keeps the file only while some disk is being set
    // up; without it every disk is ready.
    struct stat st;
    if (::stat(kApplying, &st) != 0 && errno == ENOENT) return 1;
    char value[64] = "";
    const int rc = KLIBCFileGetKeyValue(kApplying, szDev, value, sizeof value, 0);
    if (rc < 0) {
        // A value too long for the buffer is none of the busy words.
        if (KLIBCErrorGet() == KLIB_ERR_BUF_TOO_SMALL) return 1;
        KEST_LOG_FN_SPACED(LOG_ERR, KEST_SRC, "Failed to get usb disk [%s] status", szDev);
        return 0;
    }
    if (rc == 0) return 1;
    for (const char *busy : {"fail", "fsck", "formatting", "init"})
        if (std::strcmp(value, busy) == 0) return 0;
    return 1;
}
