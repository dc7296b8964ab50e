/*
 * Creates, frees and clears KEST_BLOCK records, each of which owns a string list of RAID UUIDs.
 * Alloc zeroes the record, attaches a 128-entry list and stamps the version. Free releases the
 * list and then the record. Reset wipes every field but keeps the same list, emptied.
 */
#include "kestmem.hpp"
#include "space_internal.h"

extern "C" KEST_BLOCK *KESTSpaceBlockAlloc(void) noexcept {
    auto *block = static_cast<KEST_BLOCK *>(kest::core::mem_calloc(1, sizeof(KEST_BLOCK)));
    if (!block) {
        KEST_LOG_ERR("failed to alloc KEST_BLOCK, errno=%m");
        KEST_SET_ERROR(KLIB_ERR_OUT_OF_MEMORY);
        return nullptr;
    }
    block->pRaidUUIDs = KLIBCSzListAlloc(128);
    if (!block->pRaidUUIDs) {
        KEST_LOG_ERR("failed to alloc KEST_BLOCK, errno=%m");
        kest::core::mem_free(block);
        KEST_SET_ERROR(KLIB_ERR_OUT_OF_MEMORY);
        return nullptr;
    }
    block->version = KEST_BLOCK_VERSION;
    return block;
}

extern "C" void KESTSpaceBlockFree(KEST_BLOCK *pBlock) noexcept {
    if (!pBlock) return;
    KLIBCSzListFree(pBlock->pRaidUUIDs);
    kest::core::mem_free(pBlock);
}

extern "C" void KESTSpaceBlockReset(KEST_BLOCK *pBlock) noexcept {
    if (!pBlock) return;
    // The list pointer is saved first because the memset would wipe it and leak the list.
    KLIB_SZ_LIST *list = pBlock->pRaidUUIDs;
    std::memset(pBlock, 0, sizeof *pBlock);
    pBlock->version = KEST_BLOCK_VERSION;
    if (list) KLIBCSzListReset(list);
    pBlock->pRaidUUIDs = list;
}
