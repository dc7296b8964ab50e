/*
 * Frees an array record together with its member chain; NULL is ignored.
 */
#include "kestmem.hpp"
#include "raid_internal.h"

extern "C" void KESTRaidInfoFree(RAID_INFO *pInfo) noexcept {
    if (!pInfo) return;
    KESTRaidDiskListFree(pInfo->disks);
    kest::core::mem_free(pInfo);
}
