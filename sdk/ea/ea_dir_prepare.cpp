/*
 * Makes sure the companion folder of a path exists, for the C entry KESTEADirPrepare, and can copy
 * its path out. Mode 0 removes any existing folder and makes it anew; other modes keep a folder
 * that is already there.
 */
#include <cstring>

#include "ea_internal.h"
#include "kestguard.hpp"

using namespace kest::sdk::ea;

namespace {
int dir_prepare(int mode, const char *path, char *out, int size) {
    char dir[4096];
    if (KESTEADirPath(mode, path, dir, sizeof dir) != 0) {
        KEST_LOG_ERR("Failed to get EA path of %s.\n", path);
        return -1;
    }
    if (exists_nofollow(dir) && mode == 0 && remove_tree(dir) != 0) {
        KEST_LOG_ERR("Failed to rm -rf %s.\n", dir);
        return -1;
    }
    // The folder is created unless a nonzero mode found it already present; KESTEAMkdir is told
    // whether this is mode 0.
    if (!(mode != 0 && exists_nofollow(dir)) && KESTEAMkdir(mode == 0, dir) != 0) return -1;
    if (out) {
        // The folder is already made by the time the buffer proves too small for its path.
        if (std::strlen(dir) + 1 > static_cast<std::size_t>(size)) {
            KEST_SET_ERROR(KLIB_ERR_BUF_TOO_SMALL);
            return -1;
        }
        std::strcpy(out, dir);
    }
    return 0;
}
}  // namespace

extern "C" int KESTEADirPrepare(int mode, const char *szPath, char *szOut, int cbOut) noexcept {
    // szOut may be null when the caller does not want the path; cbOut is then not looked at.
    if (!szPath || (szOut && cbOut <= 0)) {
        KEST_SET_ERROR(KLIB_ERR_INVALID_ARG);
        return -1;
    }
    return KEST_GUARDED(-1, dir_prepare(mode, szPath, szOut, cbOut));
}
