/*
 * Fetches the single space-meta entry named szName by filtering KESTSpaceMetaEnum, appending it to
 * *ppOut; finding no matching section is an error.
 */
#include "space_internal.h"

extern "C" int KESTSpaceMetaGet(const char *szName, SPACE_META **ppOut) noexcept {
    if (!szName || !ppOut) {
        KEST_LOG_ERR("Bad parameters");
        KEST_SET_ERROR(KLIB_ERR_INVALID_ARG);
        return -1;
    }
    SPACE_META_FILTER filter{szName, nullptr, nullptr};
    const int n = KESTSpaceMetaEnum(&filter, ppOut);
    if (n < 0) return -1;
    if (n == 0) {
        KEST_SET_ERROR(KLIB_ERR_SECTION_EMPTY);
        return -1;
    }
    return 0;
}
