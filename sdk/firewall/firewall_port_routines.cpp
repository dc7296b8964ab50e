/*
 * Helpers behind the port routines: one reads a port setting guarded by an on/off setting, the
 * other pushes a fixed range.
 */
#include <cstdio>

#include "firewall_internal.h"

namespace kest::sdk::firewall {

int webdav_port(const char *switch_key, const char *port_key, KLIB_SZ_LIST **ports) noexcept {
    const int on = info_switched_on(switch_key);
    if (on < 0) {
        KEST_LOG_ERR("Failed to get val of '%s', errno=0x%X", switch_key, static_cast<unsigned>(KLIBCErrorGet()));
        return -1;
    }
    // Off: return 0 without making the list, so the caller sees no items.
    if (!on) return 0;
    char port[16];
    const int n = info_value(port_key, port);
    if (n < 0) {
        KEST_LOG_ERR("Failed to get val of '%s', errno=0x%X", port_key, static_cast<unsigned>(KLIBCErrorGet()));
        return -1;
    }
    if (!n) return 0;
    if (!ensure_list(ports)) return -1;
    return KLIBCSzListPush(ports, port) < 0 ? -1 : 0;
}

int range_item(int from, int to, KLIB_SZ_LIST **ports) noexcept {
    if (!ensure_list(ports)) return -1;
    // The list is made first, so a caller gets one even without ranges; e.g. 3240 and 3259 give
    // "3240-3259".
    if (!KESTFirewallPortRangeIsSupported()) return 0;
    char item[32];
    std::snprintf(item, sizeof item, "%d-%d", from, to);
    return KLIBCSzListPush(ports, item) < 0 ? -1 : 0;
}

}  // namespace kest::sdk::firewall
