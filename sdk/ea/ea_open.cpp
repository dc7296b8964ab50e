/*
 * Opens a companion stream of a path, never through a link in its last component. With O_CREAT the
 * EA folder is made first (its parent too when mode is 0). For a nonzero mode the open is tried
 * without O_CREAT, and only on ENOENT is KESTEAUpgrade run and the open retried with the caller's
 * flags, so an older form can be brought in before a new one is created.
 */
#include <cerrno>

#include "ea_internal.h"
#include "kestguard.hpp"

using namespace kest::sdk::ea;

namespace {
int ea_open(int mode, const char *path, const char *stream, int flags) {
    char companion[4096];
    if (KESTEAPath(mode, path, stream, companion, sizeof companion) != 0) return -1;
    if (flags & O_CREAT) {
        char dir[4096];
        if (KESTEADirPath(mode, path, dir, sizeof dir) != 0) return -1;
        if (KESTEAMkdir(mode == 0, dir) != 0) return -1;
    }
    int fd;
    if (mode) {
        fd = open_nofollow(companion, flags & ~O_CREAT, 0777);
        if (fd < 0 && errno == ENOENT) {
            KESTEAUpgrade(path, stream);
            fd = open_nofollow(companion, flags, 0777);
        }
    } else {
        fd = open_nofollow(companion, flags, 0777);
    }
    if (fd < 0) {
        // errno is saved around KEST_SET_ERROR so the caller still sees why the open failed.
        const int e = errno;
        KEST_SET_ERROR(KLIB_ERR_OPEN_FAILED);
        errno = e;
    }
    return fd;
}
}  // namespace

extern "C" int KESTEAOpen(int mode, const char *szPath, const char *szStream, int flags) noexcept {
    if (!szPath || !szStream) {
        KEST_SET_ERROR(KLIB_ERR_INVALID_ARG);
        return -1;
    }
    return KEST_GUARDED(-1, ea_open(mode, szPath, szStream, flags));
}
