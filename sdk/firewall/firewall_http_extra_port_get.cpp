#include <cstdio>

#include "firewall_internal.h"
#include "kestservice.h"

using namespace kest::sdk::firewall;

extern "C" int KESTFirewallHttpExtraPortGet(KLIB_SZ_LIST **ppPorts) noexcept {
    if (!ppPorts) {
        KEST_SET_ERROR(KLIB_ERR_INVALID_ARG);
        return -1;
    }
    // Off, unreadable or without a port: the service has no ports to list.
    if (info_switched_on("addport") != 1) return 0;
    char port[16];
    if (info_value("httpport", port) != 1) return 0;
    if (!ensure_list(ppPorts)) return -1;
    return KLIBCSzListPush(ppPorts, port) < 0 ? -1 : 0;
}
