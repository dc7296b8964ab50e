/*
 * Pushes the fixed range "55900-55910" as one item onto *ppPorts through range_item; a null
 * ppPorts gives -1.
 */
#include <cstdio>

#include "firewall_internal.h"
#include "kestservice.h"

using namespace kest::sdk::firewall;

extern "C" int KESTFirewallIpcamPortGet(KLIB_SZ_LIST **ppPorts) noexcept {
    if (!ppPorts) {
        KEST_SET_ERROR(KLIB_ERR_INVALID_ARG);
        return -1;
    }
    return range_item(55900, 55910, ppPorts);
}
