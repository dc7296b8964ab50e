/*
 * Checks a bare name whole against the hidden list through KESTEAIsHiddenDir.
 */
#include "ea_internal.h"

extern "C" int KESTEAIsHiddenName(const char *szName) noexcept {
    if (!szName) {
        KEST_SET_ERROR(KLIB_ERR_INVALID_ARG);
        return -1;
    }
    if (szName[0] != '@' && szName[0] != '.') return 0;
    return KESTEAIsHiddenDir(szName);
}
