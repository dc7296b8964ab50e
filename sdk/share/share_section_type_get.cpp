/*
 * Gives 1 when the section is global, home or printers in any letter case, 0 otherwise, -1 for
 * NULL.
 */
#include <strings.h>

#include "share_internal.h"

extern "C" int KESTShareSectionTypeGet(const char *szSection) noexcept {
    if (!szSection) {
        KEST_SET_ERROR(KLIB_ERR_INVALID_ARG);
        return -1;
    }
    for (const char *reserved : {"global", "home", "printers"})
        if (::strcasecmp(szSection, reserved) == 0) return 1;
    return 0;
}
