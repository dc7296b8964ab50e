/*
 * While other references remain, drops one and returns the count left; the last reference frees
 * both lists and the record, returning 0.
 */
#include "kestmem.hpp"
#include "lvm_internal.h"

extern "C" int KESTLvmVgInfoFree(LVM_VG_INFO *pInfo) noexcept {
    if (!pInfo) return 0;
    if (pInfo->refs > 1) return --pInfo->refs;
    KLIBCSzListFree(pInfo->pPVList);
    KESTLvmLvListFree(pInfo->pLVs);
    kest::core::mem_free(pInfo);
    return 0;
}
