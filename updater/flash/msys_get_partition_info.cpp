/*
 * Reads the platform's partition table from /dev/mtd0 and copies each entry's size and offset into
 * the caller's arrays, returning the number of entries.
 */
#include <fcntl.h>

#include <cerrno>

#include "flash/flash_internal.h"
#include "platform/mtd.h"

extern "C" int UPDTMSysGetPartitionInfo(uint32_t *pSizes, uint32_t *pOffsets) noexcept {
    if (!pSizes || !pOffsets) return -1;
    kest::UniqueFd fd(::open("/dev/mtd0", O_RDONLY | O_CLOEXEC));
    if (!fd) {
        KEST_LOG_FN_COLON(LOG_ERR, __func__, "fail to open /dev/mtd0, errno = %d", errno);
        return -1;
    }
    kest::platform::MtdPart table[kest::platform::kMtdParts]{};
    if (kest::platform::mtd_request(fd.get(), kest::platform::kMtdTableRead, table) != 0) {
        KEST_LOG_FN_COLON(LOG_ERR, __func__, "fail to get partition information, errno = %d", errno);
        return -1;
    }
    // No length is passed, so each of the caller's arrays must hold kMtdParts entries.
    for (int i = 0; i < kest::platform::kMtdParts; ++i) {
        pSizes[i] = table[i].size;
        pOffsets[i] = table[i].offset;
    }
    return kest::platform::kMtdParts;
}
