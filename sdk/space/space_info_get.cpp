/*
 * Looks up the one space at szPath by enumerating with a path-only filter into *ppOut, which must
 * start null; returns 1 found, 0 none, -1 on error.
 */
#include "space_internal.h"

extern "C" int KESTSpaceInfoGet(const char *szPath, SPACE_INFO **ppOut) noexcept {
    if (!szPath || !ppOut || *ppOut) {
        KEST_LOG_ERR("Bad parameters");
        KEST_SET_ERROR(KLIB_ERR_INVALID_ARG);
        return -1;
    }
    SPACE_FILTER filter{};
    filter.szPath = szPath;
    const int n = KESTSpaceInfoEnum(&filter, ppOut);
    if (n < 0) {
        KEST_LOG(LOG_DEBUG, "Failed to FILTER space info: %s", szPath);
        return -1;
    }
    return n > 0 ? 1 : 0;
}
