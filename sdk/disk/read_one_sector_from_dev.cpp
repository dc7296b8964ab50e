// Reads one 512-byte sector of a device.
#include <errno.h>
#include <fcntl.h>
#include <syslog.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "disk_internal.h"
#include "kestfd.hpp"
#include "kestmem.hpp"
#include "kestdiag.hpp"
#include "kestguard.hpp"

namespace {

// The operation's name leads its log lines.
constexpr char kFunction[] = "KESTReadOneSectorFromDev";

// pBuf must hold 512 bytes. "/dev/" is added only when szDev lacks it, so "sdb" and "/dev/sdb"
// open the same device.
int read_one_sector(const char *szDev, unsigned long long ullSector,
                                                 unsigned char *pBuf) {
    if (szDev == nullptr || pBuf == nullptr) {
        KEST_SET_ERROR(KLIB_ERR_INVALID_ARG);
        return -1;
    }
    const std::string dev =
        std::strncmp(szDev, "/dev/", 5) == 0 ? std::string(szDev) : std::string("/dev/") + szDev;
    kest::UniqueFd fd(::open(dev.c_str(), O_RDONLY));
    if (!fd) {
        KEST_LOG_FN_COLON(LOG_ERR, kFunction, "failed to open device [%s] (errno = %d)", dev.c_str(),
                          errno);
        KEST_SET_ERROR(KLIB_ERR_OPEN_FAILED);
        return -1;
    }
    // 64-bit offsets: every sector of a large disk is reachable.
    constexpr unsigned long long kMaxSector = static_cast<unsigned long long>(INT64_MAX) / 512;
    // A freshly opened descriptor is at offset 0, so sector 0 needs no seek.
    if (ullSector != 0) {
        // The bound is checked before multiplying, so ullSector * 512 cannot overflow off_t. For
        // example, sector 2,000,000 seeks to byte 1,024,000,000, while a sector above the bound
        // fails like a failed seek.
        if (ullSector > kMaxSector ||
            ::lseek(fd.get(), static_cast<off_t>(ullSector * 512), SEEK_SET) == static_cast<off_t>(-1)) {
            KEST_LOG_FN_COLON(LOG_ERR, kFunction, "failed to seek device [%s] (errno = %d)", dev.c_str(),
                              errno);
            KEST_SET_ERROR(KLIB_ERR_IO);
            return -1;
        }
    }
    int err = 0;
    // Exactly 512 bytes must arrive, so a short read at the device's end fails with KLIB_ERR_IO.
    // The logged code is read_all's err, not errno.
    if (kest::read_all(fd.get(), pBuf, 512, &err) != 512) {
        KEST_LOG_FN_COLON(LOG_ERR, kFunction, "failed to read device [%s] (errno = %d)", dev.c_str(), err);
        KEST_SET_ERROR(KLIB_ERR_IO);
        return -1;
    }
    return 0;
}

}  // namespace

extern "C" KLIB_API int KESTReadOneSectorFromDev(const char *szDev, unsigned long long ullSector,
                                                 unsigned char *pBuf) noexcept {
    return KEST_GUARDED(-1, read_one_sector(szDev, ullSector, pBuf));
}
