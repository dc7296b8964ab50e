/*
 * Returns 1 if some mount point is szDir itself or lies below it, comparing whole components. It
 * returns 0 if none does, and -1 when the mount list cannot be built.
 */
#include <cstring>

#include "fs_internal.h"

extern "C" int KESTFSHasMountPoint(const char *szDir) noexcept {
    KEST_CHECK_PTR(szDir, -1);
    KLIB_SZ_LIST *list = KLIBCSzListAlloc(1024);
    if (!list) {
        KEST_SET_ERROR(KLIB_ERR_BUF_TOO_SMALL);
        return -1;
    }
    if (KESTFSPathEnum(nullptr, &list) != 0) {
        KLIBCSzListFree(list);
        KEST_SET_ERROR(KEST_FS_ERR_MOUNT_LIST);
        return -1;
    }
    std::size_t len = std::strlen(szDir);
    // With one trailing slash dropped, /a/ matches the mounts /a and /a/b but not /ab.
    if (len > 0 && szDir[len - 1] == '/') --len;
    int found = 0;
    for (int i = 0; i < list->nItem && !found; ++i) {
        const char *mnt = list->items[i];
        found = std::strncmp(mnt, szDir, len) == 0 && (mnt[len] == '/' || mnt[len] == '\0');
    }
    KLIBCSzListFree(list);
    return found;
}
