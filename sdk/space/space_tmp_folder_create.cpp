#include <sys/stat.h>
#include <unistd.h>

#include "space_internal.h"

namespace kest::sdk::space {

TmpDir tmp_dir_state() {
    struct stat st;
    if (::lstat(kTmpDir, &st) != 0) return errno == ENOENT ? TmpDir::kAbsent : TmpDir::kUntrusted;
    // Build-state files here decide what the enumeration deletes and the map
    // decides what every space operation acts on: only a directory of root's
    // (or of this process's own user) that nobody else may write will do.
    const bool owner_ok = st.st_uid == 0 || st.st_uid == ::geteuid();
    if (!S_ISDIR(st.st_mode) || !owner_ok || (st.st_mode & (S_IWGRP | S_IWOTH)) != 0) return TmpDir::kUntrusted;
    return TmpDir::kTrusted;
}

}  // namespace kest::sdk::space

using namespace kest::sdk::space;

extern "C" int KESTSpaceTmpFolderCreate(void) noexcept {
    // Nearly always there already: one look comes before any making.
    if (tmp_dir_state() == TmpDir::kTrusted) return 0;
    if (::mkdir(kTmpDir, 0755) == 0) {
        // The mode is set, not left to the caller's file-creation mask.
        if (::chmod(kTmpDir, 0755) != 0) {
            KEST_LOG_ERR("Failed to mkdir : /tmp/space , errno=%m");
            KEST_SET_ERROR(KLIB_ERR_MKDIR_FAILED);
            return -1;
        }
    } else if (errno != EEXIST) {
        KEST_LOG_ERR("Failed to mkdir : /tmp/space , errno=%m");
        KEST_SET_ERROR(KLIB_ERR_MKDIR_FAILED);
        return -1;
    }
    if (tmp_dir_state() != TmpDir::kTrusted) {
        KEST_LOG_ERR("'/tmp/space' is not a directory of root's that only root may write: refused");
        KEST_SET_ERROR(KLIB_ERR_ACCESS_DENIED);
        return -1;
    }
    return 0;
}
