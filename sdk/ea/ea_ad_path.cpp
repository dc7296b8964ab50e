/*
 * Builds a file's companion path by putting "._" before the name part that split_path returns,
 * then copies the result into the caller's buffer.
 */
#include <cerrno>
#include <cstring>

#include "ea_internal.h"
#include "kestguard.hpp"

using namespace kest::sdk::ea;

namespace {
int ad_path_fill(const char *path, char *out, int size) {
    const PathParts p = split_path(path);
    if (p.name.empty()) {
        KEST_SET_ERROR(KLIB_ERR_INVALID_ARG);
        return -1;
    }
    // A name over 253 bytes is refused, because the two-byte prefix would push it past 255.
    if (p.name.size() > 253) {
        errno = ENAMETOOLONG;
        KEST_SET_ERROR(KLIB_ERR_EA_PATH);
        return -1;
    }
    const std::string ad = p.dir + "._" + p.name;
    // Both length failures set ENAMETOOLONG and the EA path error. KESTEACopy treats that error as
    // a too-long name rather than a hard failure.
    if (ad.size() + 1 > static_cast<std::size_t>(size)) {
        errno = ENAMETOOLONG;
        KEST_SET_ERROR(KLIB_ERR_EA_PATH);
        return -1;
    }
    std::memcpy(out, ad.c_str(), ad.size() + 1);
    return 0;
}
}  // namespace

extern "C" int KESTEAADPath(const char *szPath, char *szOut, int cbOut) noexcept {
    if (!szPath || !*szPath || !szOut || cbOut <= 0) {
        KEST_SET_ERROR(KLIB_ERR_INVALID_ARG);
        return -1;
    }
    return KEST_GUARDED(-1, ad_path_fill(szPath, szOut, cbOut));
}
