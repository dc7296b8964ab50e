/*
 * Allocates a zeroed VG record and its PV name list. When the list fails, the record is freed and
 * null returned; the log shows the error code already set, and none is set here.
 */
#include "kestmem.hpp"
#include "lvm_internal.h"

extern "C" LVM_VG_SB *KESTLvmVgSbAlloc(void) noexcept {
    auto *sb = static_cast<LVM_VG_SB *>(kest::core::mem_calloc(1, sizeof(LVM_VG_SB)));
    if (!sb) {
        KEST_LOG_ERR("Failed to allocate LVM_VG_SB , errno=%m");
        KEST_SET_ERROR(KLIB_ERR_OUT_OF_MEMORY);
        return nullptr;
    }
    sb->pPVList = KLIBCSzListAlloc(512);
    if (!sb->pPVList) {
        KEST_LOG_ERR("Failed to allocate list, errno=0x%X", static_cast<unsigned>(KLIBCErrorGet()));
        kest::core::mem_free(sb);
        return nullptr;
    }
    return sb;
}
