/*
 * Reads the current time-zone setting and applies it again, passing on the daylight-saving flag.
 */
#include <vector>

#include "kestguard.hpp"
#include "kestzone.h"
#include "migrations/migrate_internal.h"

namespace {

int update_time_zone() {
    std::vector<char> zone(256, '\0');
    int length = 0;
    if (KESTZoneGet(zone.data(), static_cast<int>(zone.size()), &length) != 0) {
        // A buffer that is too small reports the needed length, and the zone is read again into a
        // buffer of that size. Any other failure returns -1.
        if (KLIBCErrorGet() != KLIB_ERR_BUF_TOO_SMALL || length <= 0) {
            KEST_LOG_ERR("get timezone failed");
            return -1;
        }
        zone.assign(static_cast<std::size_t>(length), '\0');
        if (KESTZoneGet(zone.data(), length, &length) != 0) {
            KEST_LOG_ERR("get timezone failed");
            return -1;
        }
    }
    KEST_LOG_BARE(LOG_WARNING, "update zoneinfo: %s", zone.data());
    int utc = 0;
    // If the daylight-saving query fails, 0 is passed instead.
    if (KESTZoneIsDayLightSaving(&utc) != 0) utc = 0;
    if (KESTZoneSet(zone.data(), utc) < 0) {
        KEST_LOG_ERR("set timezone failed");
        return -1;
    }
    return 0;
}

}  // namespace

extern "C" int UpdateTimeZone(void) noexcept { return KEST_GUARDED(-1, update_time_zone()); }
