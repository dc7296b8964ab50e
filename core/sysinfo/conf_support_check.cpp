#include <cstring>

#include "internal.h"

extern "C" int KLIBCConfSupportCheck(const char *szKey) noexcept {
    if (!szKey) return 0;
    // Five bytes: a longer value than "yes" does not fit and counts as no.
    char value[5] = {};
    if (KLIBCFileGetKeyValue(KLIB_INFO_DEFAULTS_FILE, szKey, value, sizeof value, 0) <= 0) return 0;
    return std::strcmp(value, "yes") == 0 ? 1 : 0;
}
