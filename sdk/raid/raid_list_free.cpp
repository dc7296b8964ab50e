/*
 * Releases a RAID list. A head still counted by other holders only loses one reference; the last
 * holder frees every node and its RAID_INFO.
 */
#include "kestmem.hpp"
#include "raid_internal.h"

extern "C" void KESTRaidListFree(RAID_LIST *pList) noexcept {
    if (!pList) return;
    if (pList->refs >= 2) {
        --pList->refs;
        return;
    }
    while (pList) {
        RAID_LIST *next = pList->next;
        KESTRaidInfoFree(pList->info);
        kest::core::mem_free(pList);
        pList = next;
    }
}
