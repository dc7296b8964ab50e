/*
 * Frees each member of a chain, taking the next link before the node is freed.
 */
#include "kestmem.hpp"
#include "raid_internal.h"

extern "C" void KESTRaidDiskListFree(RAID_DISK *pList) noexcept {
    while (pList) {
        RAID_DISK *next = pList->next;
        kest::core::mem_free(pList);
        pList = next;
    }
}
