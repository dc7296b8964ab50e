/*
 * Sums rebuild progress over a list of md paths, reading each array's status with
 * KESTRaidRebuildStatusGet. The sums reach *pDone and *pTotal only after every array has been
 * read.
 */
#include "kestfd.hpp"
#include "platform/md.h"
#include "raid_internal.h"

extern "C" int KESTRaidRebuildProgressCalculate(const KLIB_SZ_LIST *pMdList, uint64_t *pDone, uint64_t *pTotal) noexcept {
    KEST_CHECK_PTR(pMdList, -1);
    KEST_CHECK_PTR(pDone, -1);
    KEST_CHECK_PTR(pTotal, -1);
    uint64_t done = 0, total = 0;
    for (int i = 0; i < pMdList->nItem; ++i) {
        const char *path = pMdList->items[i];
        // NULL or empty entries are skipped. The first array that cannot be opened or read ends
        // the call with -1.
        if (!path || !*path) continue;
        kest::UniqueFd fd(kest::platform::md_open(path));
        if (!fd) {
            KEST_LOG_ERR("Failed to open %s, errno=%m", path);
            KEST_SET_ERROR(KLIB_ERR_OPEN_FAILED);
            return -1;
        }
        RAID_REBUILD_STATUS status;
        if (KESTRaidRebuildStatusGet(fd.get(), &status) != 0) {
            KEST_LOG_ERR("Failed to get rebuilding status for %s, errno=0X%X", path,
                         static_cast<unsigned>(KLIBCErrorGet()));
            return -1;
        }
        // A started rebuild adds only to total. For example, running 30 of 100 plus started 0 of
        // 50 gives done 30 and total 150.
        if (status.state == KEST_RAID_REBUILD_RUNNING) {
            done += status.done;
            total += status.total;
        } else if (status.state == KEST_RAID_REBUILD_STARTED) {
            total += status.total;
        }
    }
    *pDone = done;
    *pTotal = total;
    return 0;
}
