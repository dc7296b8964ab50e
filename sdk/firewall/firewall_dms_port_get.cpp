/*
 * Appends the admin port from the admin_port info value to *ppPorts, or 5000 when the read yields
 * nothing; a failed read returns -1 before the list is touched.
 */
#include <cstdio>

#include "firewall_internal.h"
#include "kestservice.h"

using namespace kest::sdk::firewall;

extern "C" int KESTFirewallDmsPortGet(KLIB_SZ_LIST **ppPorts) noexcept {
    if (!ppPorts) {
        KEST_SET_ERROR(KLIB_ERR_INVALID_ARG);
        return -1;
    }
    char port[16];
    const int n = info_value("admin_port", port);
    if (n < 0) {
        KEST_LOG_ERR("Failed to get val of '%s', errno=0x%X", "admin_port", static_cast<unsigned>(KLIBCErrorGet()));
        return -1;
    }
    if (!ensure_list(ppPorts)) return -1;
    return KLIBCSzListPush(ppPorts, n ? port : "5000") < 0 ? -1 : 0;
}
