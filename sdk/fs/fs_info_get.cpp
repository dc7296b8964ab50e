/*
 * Wraps FSInfoGetAll for one path. It returns 1 with *ppInfo owned by the caller, 0 when the path
 * is not a recognised mount point, and -1 on failure.
 */
#include <cstdlib>

#include "fs_internal.h"

extern "C" int FSInfoGet(const char *szPath, FS_INFO **ppInfo) noexcept {
    KEST_CHECK_PTR(szPath, -1);
    KEST_CHECK_PTR(ppInfo, -1);
    *ppInfo = nullptr;
    KLIB_SZ_LIST *list = KLIBCSzListAlloc(512);
    if (!list) return -1;
    if (KLIBCSzListPush(&list, szPath) < 0) {
        KLIBCSzListFree(list);
        return -1;
    }
    FS_INFO **slots = nullptr;
    const int count = FSInfoGetAll(list, &slots);
    KLIBCSzListFree(list);
    if (count < 0 || !slots) {
        KEST_LOG_ERR("FSInfoGetAll(): rgpFSInfo is NULL");
        return -1;
    }
    *ppInfo = slots[0];
    // Only the pointer array is freed; its single entry passes to the caller.
    std::free(slots);
    return *ppInfo ? 1 : 0;
}
