/*
 * Frees a PV list node by node, releasing each node's PV record before the node itself.
 */
#include "kestmem.hpp"
#include "lvm_internal.h"

extern "C" void KESTLvmPvSbListFree(LVM_PV_SB_LIST *pList) noexcept {
    while (pList) {
        LVM_PV_SB_LIST *next = pList->next;
        kest::core::mem_free(pList->pv);
        kest::core::mem_free(pList);
        pList = next;
    }
}
