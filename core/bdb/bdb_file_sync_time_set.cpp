#include <sys/stat.h>

#include <cstdio>

#include "bdb/bdb_internal.h"

using namespace kest::core;

// Records a file's current modification time as its sync time, using the same key the getter
// builds.
extern "C" int KLIBCBdbFileSyncTimeSet(KLIB_BDB *pDb, const char *szFileName) noexcept {
    KEST_CHECK_PTR(pDb, -1);
    KEST_CHECK_ARG(NULL != szFileName, -1);

    char key[kBdbFileKeyMax];
    const int len = std::snprintf(key, sizeof key, "%s%s", kBdbKeyFileSyncTime, szFileName);
    if (len < 0 || static_cast<size_t>(len) + 1 > sizeof key) {
        KEST_LOG_ERR("key of [%s] is too long", szFileName);
        KEST_SET_ERROR(KLIB_ERR_BUF_TOO_SMALL);
        return -1;
    }
    struct stat st;
    // A missing or unlinked file stores nothing.
    if (::stat(szFileName, &st) != 0 || st.st_nlink == 0) {
        KEST_LOG_ERR("stat(%s) failed, errno=%m", szFileName);
        KEST_SET_ERROR(KLIB_ERR_STAT_FAILED);
        return -1;
    }
    // Truncated to 32 bits, the width that the getter and the change check both expect.
    const auto mtime = static_cast<int32_t>(st.st_mtime);
    return KLIBCBdbSet(pDb, key, static_cast<size_t>(len) + 1, &mtime, sizeof mtime);
}
