/*
 * Gives one zeroed LV record with next null, or NULL with the out-of-memory error.
 */
#include "kestmem.hpp"
#include "lvm_internal.h"

extern "C" LVM_LV_INFO *KESTLvmLvInfoAlloc(void) noexcept {
    auto *lv = static_cast<LVM_LV_INFO *>(kest::core::mem_calloc(1, sizeof(LVM_LV_INFO)));
    if (!lv) KEST_SET_ERROR(KLIB_ERR_OUT_OF_MEMORY);
    return lv;
}
