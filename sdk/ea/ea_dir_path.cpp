/*
 * Writes the companion folder path that dir_path builds for a path into the caller's buffer, for
 * the C entry KESTEADirPath.
 */
#include <cerrno>
#include <cstring>

#include "ea_internal.h"
#include "kestguard.hpp"

using namespace kest::sdk::ea;

namespace {
int dir_path_fill(int mode, const char *path, char *out, int size) {
    // The mode-0 result is the path plus "/@eaDir" (7 bytes) plus the NUL, and the other mode's
    // result is never longer. For example, "a/b" gives "a/@eaDir/b", 10 bytes, within 3 + 7 + 1 =
    // 11.
    const std::size_t need = std::strlen(path) + 7 + 1;
    if (need > static_cast<std::size_t>(size) || need > 4096) {
        errno = ENAMETOOLONG;
        KEST_SET_ERROR(KLIB_ERR_EA_PATH);
        return -1;
    }
    const std::string p = dir_path(mode, path);
    std::memcpy(out, p.c_str(), p.size() + 1);
    return 0;
}
}  // namespace

extern "C" int KESTEADirPath(int mode, const char *szPath, char *szOut, int cbOut) noexcept {
    // A null or empty path, or no buffer, also sets errno to ENOENT.
    if (!szPath || !*szPath || !szOut || cbOut <= 0) {
        errno = ENOENT;
        KEST_SET_ERROR(KLIB_ERR_INVALID_ARG);
        return -1;
    }
    return KEST_GUARDED(-1, dir_path_fill(mode, szPath, szOut, cbOut));
}
