/*
 * Pushes the fixed range "3240-3259" as one item onto *ppPorts through range_item; a null ppPorts
 * gives -1.
 */
#include <cstdio>

#include "firewall_internal.h"
#include "kestservice.h"

using namespace kest::sdk::firewall;

extern "C" int KESTFirewallMfpPortGet(KLIB_SZ_LIST **ppPorts) noexcept {
    if (!ppPorts) {
        KEST_SET_ERROR(KLIB_ERR_INVALID_ARG);
        return -1;
    }
    return range_item(3240, 3259, ppPorts);
}
