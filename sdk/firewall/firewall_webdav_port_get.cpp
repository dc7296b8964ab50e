/*
 * Gives the "WebDavPort" setting as one item while "runWebDav" is on, through webdav_port; a null
 * ppPorts gives -1.
 */
#include <cstdio>

#include "firewall_internal.h"
#include "kestservice.h"

using namespace kest::sdk::firewall;

extern "C" int KESTFirewallWebdavPortGet(KLIB_SZ_LIST **ppPorts) noexcept {
    if (!ppPorts) {
        KEST_SET_ERROR(KLIB_ERR_INVALID_ARG);
        return -1;
    }
    return webdav_port("runWebDav", "WebDavPort", ppPorts);
}
