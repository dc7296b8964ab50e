/*
 * Sets a single name server. A non-empty numeric address is wrapped in a one-item list and handed
 * to KESTNetDNSListSet, and the list is freed whatever the outcome.
 */
#include "kestguard.hpp"
#include "net_internal.h"

namespace {

int dns_set(const char *addr) {
    if (!*addr || KESTNetIpFamilyGet(addr) == 0) {
        KEST_SET_ERROR(KLIB_ERR_INVALID_ARG);
        return -1;
    }
    KLIB_SZ_LIST *list = KLIBCSzListAlloc(512);
    if (!list) return -1;
    const int rc = KLIBCSzListPush(&list, addr) < 0 ? -1 : KESTNetDNSListSet(list);
    KLIBCSzListFree(list);
    return rc;
}

}  // namespace

extern "C" int KESTNetDNSSet(const char *szAddr) noexcept {
    KEST_CHECK_PTR(szAddr, -1);
    return KEST_GUARDED(-1, dns_set(szAddr));
}
