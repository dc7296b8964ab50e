/*
 * Copies a chain node by node in order; push clears each copied next pointer, and a failed
 * allocation frees the partial copy.
 */
#include <cstring>

#include "lvm_internal.h"

extern "C" LVM_LV_INFO *KESTLvmLvListDup(const LVM_LV_INFO *pList) noexcept {
    LVM_LV_INFO *copy = nullptr;
    for (; pList; pList = pList->next) {
        LVM_LV_INFO *lv = KESTLvmLvInfoAlloc();
        if (!lv) {
            KESTLvmLvListFree(copy);
            return nullptr;
        }
        std::memcpy(lv, pList, sizeof *lv);
        KESTLvmLvListPush(&copy, lv);
    }
    return copy;
}
