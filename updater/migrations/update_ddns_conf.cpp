/*
 * Turns on the heartbeat in the stored DDNS configuration of one provider and logs whether saving
 * it worked. The function returns 0 either way.
 */
#include <cstdio>

#include "kestddns.h"
#include "migrations/migrate_internal.h"

extern "C" int UpdateDDNSConf(void) noexcept {
    static constexpr char kProvider[] = "Kestrava";
    KEST_DDNS_CONF conf{};
    // No stored configuration, or a failed read, leaves nothing to change.
    if (KESTDDNSConfigGet(kProvider, &conf) <= 0) return 0;
    std::snprintf(conf.enable_heartbeat, sizeof conf.enable_heartbeat, "%s", "yes");
    if (KESTDDNSConfigSet(kProvider, &conf) == 0)
        KEST_LOG_ERR("UpdateDDNSConf for Kestrava Success\n");
    else
        KEST_LOG_ERR("UpdateDDNSConf for Kestrava Failed\n");
    return 0;
}
