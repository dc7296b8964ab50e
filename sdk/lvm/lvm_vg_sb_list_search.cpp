/*
 * Finds the first VG whose UUID equals the searched one, or whose PV list holds the searched PV
 * name; a null criterion is not tried. Returns 1 with *ppSb set, else 0 with *ppSb null.
 */
#include <cstring>

#include "lvm_internal.h"

extern "C" int KESTLvmVgSbListSearch(LVM_VG_SB_LIST *pList, const LVM_VG_SEARCH *pSearch, LVM_VG_SB **ppSb) noexcept {
    KEST_CHECK_PTR(pSearch, -1);
    KEST_CHECK_PTR(ppSb, -1);
    *ppSb = nullptr;
    for (; pList; pList = pList->next) {
        LVM_VG_SB *sb = pList->sb;
        if (!sb) continue;
        if ((pSearch->szVGUUID && std::strcmp(sb->szUUID, pSearch->szVGUUID) == 0) ||
            (pSearch->szPVName && sb->pPVList && KLIBCSzListFind(sb->pPVList, pSearch->szPVName) >= 0)) {
            *ppSb = sb;
            return 1;
        }
    }
    return 0;
}
