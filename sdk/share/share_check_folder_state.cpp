/*
 * Classifies an absolute path: 1 for a directory, including one reached through a symbolic link, 0
 * when absent or of another type, -1 for bad input or a failed stat.
 */
#include <sys/stat.h>

#include <cerrno>

#include "share_internal.h"

extern "C" int KESTShareCheckFolderState(const char *szPath) noexcept {
    if (!szPath || szPath[0] != '/') {
        KEST_SET_ERROR(KLIB_ERR_INVALID_ARG);
        return -1;
    }
    struct stat st {};
    if (::stat(szPath, &st) != 0) {
        if (errno == ENOENT) return 0;
        KEST_SET_ERROR(KLIB_ERR_STAT_FAILED);
        return -1;
    }
    return S_ISDIR(st.st_mode) ? 1 : 0;
}
