/*
 * Allocates a zeroed VG info record along with a PV name list made with 512. If either allocation
 * fails, nothing is kept, and null comes back with an out-of-memory code.
 */
#include "kestmem.hpp"
#include "lvm_internal.h"

extern "C" LVM_VG_INFO *KESTLvmVgInfoAlloc(void) noexcept {
    auto *info = static_cast<LVM_VG_INFO *>(kest::core::mem_calloc(1, sizeof(LVM_VG_INFO)));
    if (!info) {
        KEST_LOG_ERR("failed to alloc VG info, errno=%m");
        KEST_SET_ERROR(KLIB_ERR_OUT_OF_MEMORY);
        return nullptr;
    }
    info->pPVList = KLIBCSzListAlloc(512);
    if (!info->pPVList) {
        KEST_LOG_ERR("failed to alloc PV list, errno=%m");
        kest::core::mem_free(info);
        KEST_SET_ERROR(KLIB_ERR_OUT_OF_MEMORY);
        return nullptr;
    }
    return info;
}
