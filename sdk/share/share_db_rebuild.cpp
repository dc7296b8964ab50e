#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "share_internal.h"

extern "C" int KESTShareDBRebuild(void) noexcept {
    if (::geteuid() != 0) {
        // Only root replaces the shared file.
        KEST_SET_ERROR(KLIB_ERR_ACCESS_DENIED);
        return -1;
    }
    char path[128];
    std::snprintf(path, sizeof path, "%s.%d", KEST_SHARE_DB_TMP_PREFIX, static_cast<int>(::getpid()));
    // An earlier builder's leftover, or anything planted under the name:
    // the name itself goes, never what a link points at.
    ::unlink(path);
    KEST_SHARE_DB *db = nullptr;
    if (KESTShareDBOpenFile(&db, path) < 0) {
        ::unlink(path);
        KEST_SET_ERROR(KLIB_ERR_OPEN_FAILED);
        return -1;
    }
    int rc = 0;
    if (::rename(path, KEST_SHARE_DB_PATH) != 0) {
        const int e = errno;
        KEST_SET_ERROR(e == EACCES ? KLIB_ERR_ACCESS_DENIED : KLIB_ERR_RENAME_FAILED);
        ::unlink(path);
        rc = -1;
    }
    KESTShareDBClose(db);
    return rc;
}
