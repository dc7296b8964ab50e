/*
 * Sets *pFlag to 1 when the clock file's UTC key reads true in any letter case, else 0, and
 * returns -1 when the key cannot be read.
 */
#include <strings.h>

#include "zone_internal.h"

extern "C" int KESTZoneIsDayLightSaving(int *pFlag) noexcept {
    constexpr char kFn[] = "KESTZoneIsDayLightSaving";
    if (!pFlag) {
        KEST_LOG_BARE(LOG_ERR, "%s: parameter error", kFn);
        KEST_SET_ERROR(KLIB_ERR_INVALID_ARG);
        return -1;
    }
    *pFlag = 0;
    char utc[64];
    if (KLIBCFileGetKeyValue(KEST_CLOCK_FILE, "UTC", utc, sizeof utc, 0) <= 0) {
        KEST_LOG_BARE(LOG_ERR, "%s: fail to get UTC", kFn);
        return -1;
    }
    if (::strcasecmp(utc, "true") == 0) *pFlag = 1;
    return 0;
}
