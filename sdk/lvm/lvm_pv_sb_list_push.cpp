/*
 * Puts a PV record at the head of a list, so the record pushed last comes first. The new node
 * stores the pointer it is given, and a failed allocation leaves the list as it was.
 */
#include "kestmem.hpp"
#include "lvm_internal.h"

extern "C" int KESTLvmPvSbListPush(LVM_PV_SB_LIST **ppList, LVM_PV_SB *pPV) noexcept {
    if (!ppList || !pPV) {
        KEST_LOG_ERR("Bad parameters");
        KEST_SET_ERROR(KLIB_ERR_INVALID_ARG);
        return -1;
    }
    auto *node = static_cast<LVM_PV_SB_LIST *>(kest::core::mem_calloc(1, sizeof(LVM_PV_SB_LIST)));
    if (!node) {
        KEST_LOG_ERR("Failed to calloc, errno=%m");
        KEST_SET_ERROR(KLIB_ERR_OUT_OF_MEMORY);
        return -1;
    }
    // From here the list owns pPV, and KESTLvmPvSbListFree releases it together with its node.
    node->pv = pPV;
    node->next = *ppList;
    *ppList = node;
    return 0;
}
