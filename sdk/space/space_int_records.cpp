// Copies of the records a space shares with the RAID and LVM modules.
#include "space_internal.h"

namespace kest::sdk::space {

LVM_VG_INFO *vg_dup(const LVM_VG_INFO *vg) {
    LVM_VG_INFO *copy = KESTLvmVgInfoAlloc();
    if (!copy) return nullptr;
    // The fresh PV list is saved because the struct copy below overwrites it with the source's
    // pointer.
    KLIB_SZ_LIST *pvs = copy->pPVList;
    *copy = *vg;
    copy->refs = 1;
    copy->pPVList = pvs;
    // pLVs is cleared before any failure path, so that KESTLvmVgInfoFree releases only what the
    // copy owns, not the source's volumes.
    copy->pLVs = nullptr;
    for (int i = 0; vg->pPVList && i < vg->pPVList->nItem; ++i) {
        if (KLIBCSzListPush(&copy->pPVList, vg->pPVList->items[i]) < 0) {
            KESTLvmVgInfoFree(copy);
            return nullptr;
        }
    }
    if (vg->pLVs) {
        copy->pLVs = KESTLvmLvListDup(vg->pLVs);
        if (!copy->pLVs) {
            KESTLvmVgInfoFree(copy);
            return nullptr;
        }
    }
    return copy;
}

RAID_LIST *raid_list_of(const RAID_INFO *info) {
    // The caller owns the returned one-node list and the copy in it. If the push fails, the copy
    // is freed here.
    RAID_INFO *copy = KESTRaidInfoDup(info);
    if (!copy) return nullptr;
    RAID_LIST *list = nullptr;
    if (KESTRaidListPush(&list, copy) != 0) {
        KESTRaidInfoFree(copy);
        return nullptr;
    }
    return list;
}

bool same_space(const SPACE_INFO *build, const SPACE_INFO *mapped) {
    // Only the SSD-cache case looks at the mapped space's type. The other cases compare strings
    // alone, and unknown types never match.
    switch (build->type) {
    case KEST_SPACE_TYPE_VOLUME:
    case KEST_SPACE_TYPE_ISCSI: return std::strcmp(build->szReference, mapped->szReference) == 0;
    case KEST_SPACE_TYPE_POOL:
    case KEST_SPACE_TYPE_UNUSED: return std::strcmp(build->szPath, mapped->szPath) == 0;
    case KEST_SPACE_TYPE_SSD_CACHE: return mapped->type == KEST_SPACE_TYPE_SSD_CACHE;
    default: return false;
    }
}

}  // namespace kest::sdk::space
