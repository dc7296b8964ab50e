/*
 * Allocates one zeroed array record, setting out-of-memory on failure.
 */
#include "kestmem.hpp"
#include "raid_internal.h"

extern "C" RAID_INFO *KESTRaidInfoAlloc(void) noexcept {
    auto *info = static_cast<RAID_INFO *>(kest::core::mem_calloc(1, sizeof(RAID_INFO)));
    if (!info) KEST_SET_ERROR(KLIB_ERR_OUT_OF_MEMORY);
    return info;
}
