#include <unistd.h>

#include <cerrno>

#include "kestshared.hpp"
#include "share_internal.h"

extern "C" int KESTShareDBRebuild(void) noexcept {
    if (::geteuid() != 0) {
        // Only root replaces the shared file.
        KEST_SET_ERROR(KLIB_ERR_ACCESS_DENIED);
        return -1;
    }
    // Built in a directory of its own that only root can enter: no name in
    // /tmp that anybody could have taken first, none opened again by name
    // once it is published.
    kest::RootTmpDir::sweep(KEST_SHARE_DB_TMP_PREFIX);
    kest::RootTmpDir dir;
    if (!dir.make(KEST_SHARE_DB_TMP_PREFIX)) {
        KEST_LOG_ERR("Failed to make a directory for [%s]. errno=%m", KEST_SHARE_DB_TMP_PREFIX);
        KEST_SET_ERROR(KLIB_ERR_OPEN_FAILED);
        return -1;
    }
    const std::string path = dir.file("db");
    KEST_SHARE_DB *db = nullptr;
    if (KESTShareDBOpenFile(&db, path.c_str()) < 0) {
        KEST_SET_ERROR(KLIB_ERR_OPEN_FAILED);
        return -1;
    }
    // Closed before the rename: the library's last look at the file is by
    // this name.
    KESTShareDBClose(db);
    if (!kest::shared_file_publish(path.c_str(), KEST_SHARE_DB_PATH)) {
        const int e = errno;
        KEST_SET_ERROR(e == EACCES ? KLIB_ERR_ACCESS_DENIED : KLIB_ERR_RENAME_FAILED);
        return -1;
    }
    return 0;
}
