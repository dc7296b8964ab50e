#include <sys/file.h>

#include "kestshareops.h"
#include "share_internal.h"

extern "C" int KESTShareRecycleBinEnableAll(void) noexcept {
    if (KLIBCFileCheckKeyValue(KLIB_INFO_FILE, KEST_SHARE_OLD_RECYCLE_KEY, "yes", 0) == 1) {
        KLIB_SZ_LIST *list = KLIBCSzListAlloc(1024);
        if (!list) return -1;
        int rc = KESTShareEnum(&list, KEST_SHARE_ENUM_ALL) < 0 ? -1 : 0;
        if (rc == 0 && KESTShareRecycleBinSet("home", 1) != 0) rc = -1;
        for (int i = 0; rc == 0 && i < list->nItem; ++i)
            if (KESTShareRecycleBinSet(KLIBCSzListGet(list, i), 1) != 0) rc = -1;
        KLIBCSzListFree(list);
        // The old setting stays until every bin is on, so a later run
        // finishes the job.
        if (rc != 0) return -1;
    }
    // Under the lock every writer of the file holds.
    if (KLIBCFileLock(KLIB_LOCK_KESTINFO | LOCK_EX | LOCK_NB, 5) == 0) {
        KLIBCFileRemoveKey(KLIB_INFO_FILE, KEST_SHARE_OLD_RECYCLE_KEY);
        KLIBCFileUnlock(KLIB_LOCK_KESTINFO);
    }
    return 0;
}
