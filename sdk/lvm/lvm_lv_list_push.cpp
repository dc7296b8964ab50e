/*
 * Walks to the chain's last next pointer and hangs pLV there; an empty list takes it as head.
 */
#include "lvm_internal.h"

extern "C" int KESTLvmLvListPush(LVM_LV_INFO **ppList, LVM_LV_INFO *pLV) noexcept {
    KEST_CHECK_PTR(ppList, -1);
    KEST_CHECK_PTR(pLV, -1);
    pLV->next = nullptr;
    LVM_LV_INFO **end = ppList;
    while (*end) end = &(*end)->next;
    *end = pLV;
    return 0;
}
