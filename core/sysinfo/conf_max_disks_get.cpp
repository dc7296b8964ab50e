/*
 * Reads maxdisks from the defaults file with atoi; a failed read gives 0, and so does non-numeric
 * text.
 */
#include <cstdlib>

#include "internal.h"

extern "C" int KLIBCConfMaxDisksGet(void) noexcept {
    char value[64] = {};
    if (KLIBCFileGetKeyValue(KLIB_INFO_DEFAULTS_FILE, "maxdisks", value, sizeof value, 0) <= 0) {
        KEST_LOG_ERR("Failed to KLIBCFileGetKeyValue(%s,%s)", KLIB_INFO_DEFAULTS_FILE, "maxdisks");
        return 0;
    }
    return std::atoi(value);
}
