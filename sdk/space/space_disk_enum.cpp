/*
 * Gathers the whole disks of a space into a caller-supplied string list and returns the list's
 * item count, counting entries that were already present. A single-disk space contributes the
 * whole disk of its path. Any other space contributes the whole disks of every member of each
 * array on its list.
 */
#include "kestguard.hpp"
#include "space_internal.h"

using namespace kest::sdk::space;

namespace {

// Names are cut to 31 characters, a name already in the list is not added again, and a failed push
// gives -1.
int add_disk(KLIB_SZ_LIST **ppDisks, std::string disk) {
    if (disk.size() > 31) disk.resize(31);
    if (KLIBCSzListFind(*ppDisks, disk.c_str()) >= 0) return 0;
    return KLIBCSzListPush(ppDisks, disk.c_str()) < 0 ? -1 : 0;
}

int disk_enum(const SPACE_INFO *pInfo, KLIB_SZ_LIST **ppDisks) {
    if (!pInfo || !ppDisks || !*ppDisks) {
        KEST_LOG_ERR("Bad parameters");
        KEST_SET_ERROR(KLIB_ERR_INVALID_ARG);
        return -1;
    }
    // The sort applies to the caller's entries before any disk is added.
    KLIBCSzListSort(*ppDisks, KLIB_SZ_LIST_SORT_BYTE);
    if (pInfo->deviceType == KEST_SPACE_DEV_SINGLE_DISK) {
        if (add_disk(ppDisks, whole_disk(pInfo->szPath)) != 0) return -1;
        return (*ppDisks)->nItem;
    }
    for (const RAID_LIST *node = pInfo->pRaids; node; node = node->next) {
        if (!node->info) continue;
        for (const RAID_DISK *d = node->info->disks; d; d = d->next)
            if (add_disk(ppDisks, whole_disk(d->szPath)) != 0) return -1;
    }
    return (*ppDisks)->nItem;
}

}  // namespace

extern "C" int KESTSpaceDiskEnum(const SPACE_INFO *pInfo, KLIB_SZ_LIST **ppDisks) noexcept {
    return KEST_GUARDED(-1, disk_enum(pInfo, ppDisks));
}
