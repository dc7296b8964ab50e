/*
 * Rewrites the flash partition table through /dev/mtd0. It checks that the count equals the
 * platform's partition count, issues the platform's format request, and then sets the table to the
 * caller's per-partition block counts.
 */
#include <fcntl.h>

#include <cerrno>
#include <cstdint>

#include "flash/flash_internal.h"
#include "platform/mtd.h"

extern "C" int UPDTMSysFormat(const uint32_t *pBlocks, int count) noexcept {
    namespace p = kest::platform;
    if (!pBlocks || count != p::kMtdParts) {
        KEST_LOG_FN_COLON(LOG_ERR, __func__, "parameter error");
        return -1;
    }
    kest::UniqueFd fd(::open("/dev/mtd0", O_RDWR | O_CLOEXEC));
    if (!fd) {
        KEST_LOG_FN_COLON(LOG_ERR, __func__, "fail to open /dev/mtd0, errno = %d", errno);
        return -1;
    }
    if (p::mtd_request(fd.get(), p::kMtdFormat, reinterpret_cast<void *>(static_cast<std::uintptr_t>(p::kMtdFormatArg))) !=
        0) {
        KEST_LOG_FN_COLON(LOG_ERR, __func__, "fail to format, errno = %d", errno);
        return -1;
    }
    std::uint32_t blocks[p::kMtdParts];
    for (int i = 0; i < p::kMtdParts; ++i) blocks[i] = pBlocks[i];
    // If this request fails after the format succeeded, the device is left formatted without the
    // new table.
    if (p::mtd_request(fd.get(), p::kMtdTableSet, blocks) != 0) {
        KEST_LOG_FN_COLON(LOG_ERR, __func__, "fail to set partition, errno = %d", errno);
        return -1;
    }
    return 0;
}
