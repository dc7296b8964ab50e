/*
 * Frees a VG record with its PV names and LVs; null is ignored.
 */
#include "kestmem.hpp"
#include "lvm_internal.h"

extern "C" void KESTLvmVgSbFree(LVM_VG_SB *pSb) noexcept {
    if (!pSb) return;
    KLIBCSzListFree(pSb->pPVList);
    KESTLvmLvListFree(pSb->pLVs);
    kest::core::mem_free(pSb);
}
