/*
 * Allocates one zeroed member record; on failure it logs errno, sets out-of-memory and returns
 * NULL.
 */
#include "kestmem.hpp"
#include "raid_internal.h"

extern "C" RAID_DISK *KESTRaidDiskListAlloc(void) noexcept {
    auto *disk = static_cast<RAID_DISK *>(kest::core::mem_calloc(1, sizeof(RAID_DISK)));
    if (!disk) {
        KEST_LOG_ERR("Failed to alloc disk list, errno = %m");
        KEST_SET_ERROR(KLIB_ERR_OUT_OF_MEMORY);
    }
    return disk;
}
