/*
 * Allocates a zero-filled space record, and frees a chain of records together with each one's
 * volume group and array list.
 */
#include "kestmem.hpp"
#include "space_internal.h"

extern "C" SPACE_INFO *KESTSpaceInfoAlloc(void) noexcept {
    auto *info = static_cast<SPACE_INFO *>(kest::core::mem_calloc(1, sizeof(SPACE_INFO)));
    if (!info) {
        KEST_LOG_ERR("Failed to alloc space, errno = %m");
        KEST_SET_ERROR(KLIB_ERR_OUT_OF_MEMORY);
    }
    return info;
}

// Frees the whole next chain from the given record onward; null does nothing.
extern "C" void KESTSpaceInfoFree(SPACE_INFO *pList) noexcept {
    while (pList) {
        SPACE_INFO *next = pList->next;
        KESTLvmVgInfoFree(pList->pVG);
        KESTRaidListFree(pList->pRaids);
        kest::core::mem_free(pList);
        pList = next;
    }
}
