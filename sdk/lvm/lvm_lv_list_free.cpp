/*
 * Frees every node of a chain, taking next before each free.
 */
#include "kestmem.hpp"
#include "lvm_internal.h"

extern "C" void KESTLvmLvListFree(LVM_LV_INFO *pList) noexcept {
    while (pList) {
        LVM_LV_INFO *next = pList->next;
        kest::core::mem_free(pList);
        pList = next;
    }
}
