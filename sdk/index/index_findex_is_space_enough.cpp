/*
 * Tells whether the volume under a share path has more than 0x9FFFFF bytes free for unprivileged
 * use. It reads this from statfs on the volume root that KESTVolumeFullPathParse finds.
 */
#include <sys/statfs.h>

#include "index_internal.h"
#include "kestvolume.h"

extern "C" int KESTIndexFindexIsSpaceEnough(const char *szSharePath) noexcept {
    if (!szSharePath) {
        KEST_SET_ERROR(KLIB_ERR_INVALID_ARG);
        return -1;
    }
    // The database lies in the "@eaDir" beside the share folder, on its volume.
    KEST_VOL_ROOT root{};
    if (KESTVolumeFullPathParse(szSharePath, &root) != 0 || !root.szPath[0]) {
        KEST_SET_ERROR(KLIB_ERR_NO_FS_STATS);
        return -1;
    }
    struct statfs st;
    if (::statfs(root.szPath, &st) != 0) {
        KEST_LOG_ERR("statfs(%s) fail %m", root.szPath);
        KEST_SET_ERROR(KLIB_ERR_NO_FS_STATS);
        return -1;
    }
    // Both factors are widened first, so the product of blocks and block size cannot wrap in a
    // 32-bit long.
    const unsigned long long avail =
        static_cast<unsigned long long>(st.f_bavail) * static_cast<unsigned long long>(st.f_bsize);
    // 0x9FFFFF is 10485759, so exactly 10 MiB (10485760 bytes) is enough, and one byte less is
    // not.
    return avail > 0x9FFFFFull ? 1 : 0;
}
