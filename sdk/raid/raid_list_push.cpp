/*
 * Adds a RAID_INFO to a list, which KESTRaidListFree later frees with it. The first node becomes
 * the head with one reference.
 */
#include "kestmem.hpp"
#include "raid_internal.h"

extern "C" int KESTRaidListPush(RAID_LIST **ppList, RAID_INFO *pInfo) noexcept {
    if (!ppList || !pInfo) {
        KEST_SET_ERROR(KLIB_ERR_INVALID_ARG);
        return -1;
    }
    auto *node = static_cast<RAID_LIST *>(kest::core::mem_calloc(1, sizeof(RAID_LIST)));
    if (!node) {
        KEST_SET_ERROR(KLIB_ERR_OUT_OF_MEMORY);
        return -1;
    }
    node->info = pInfo;
    if (!*ppList) {
        node->refs = 1;
        *ppList = node;
        return 0;
    }
    // Right after the head: the head is what holders keep.
    node->next = (*ppList)->next;
    (*ppList)->next = node;
    return 0;
}
