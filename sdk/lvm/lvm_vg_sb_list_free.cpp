/*
 * Frees a VG list node by node, each node with its whole VG record.
 */
#include "kestmem.hpp"
#include "lvm_internal.h"

extern "C" void KESTLvmVgSbListFree(LVM_VG_SB_LIST *pList) noexcept {
    while (pList) {
        LVM_VG_SB_LIST *next = pList->next;
        KESTLvmVgSbFree(pList->sb);
        kest::core::mem_free(pList);
        pList = next;
    }
}
