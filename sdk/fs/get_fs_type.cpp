/*
 * Classifies the file system holding szPath by its statfs magic.
 */
#include <sys/statfs.h>

#include <cerrno>

#include "fs_internal.h"

using namespace kest::sdk::fs;

extern "C" int KESTGetFSType(const char *szPath, int fallback) noexcept {
    struct statfs st;
    if (szPath && ::statfs(szPath, &st) == 0) return type_of_magic(static_cast<uint64_t>(st.f_type));
    // It falls back to the current directory only when fallback is set and the path is null or
    // missing; ENOENT with fallback 1 measures ".".
    if (!fallback || (szPath && errno != ENOENT)) {
        KEST_SET_ERROR(szPath ? KLIB_ERR_STAT_FAILED : KLIB_ERR_INVALID_ARG);
        return -1;
    }
    if (::statfs(".", &st) != 0) {
        KEST_LOG_FN(LOG_ERR, "KESTGetFSType", "statfs failed");
        KEST_SET_ERROR(KLIB_ERR_STAT_FAILED);
        return -1;
    }
    return type_of_magic(static_cast<uint64_t>(st.f_type));
}
