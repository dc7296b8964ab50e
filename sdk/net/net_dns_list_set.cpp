#include <unistd.h>

#include "kestguard.hpp"
#include "kestrewrite.hpp"
#include "net_internal.h"

namespace {

int dns_list_set(const KLIB_SZ_LIST &list) {
    // Only numeric addresses: a name would be looked up through the very
    // name servers being set, and a line break would add lines of its own.
    bool ok = list.nItem > 0;
    for (int i = 0; ok && i < list.nItem; ++i) {
        const char *item = KLIBCSzListGet(&list, i);
        ok = item && *item && KESTNetIpFamilyGet(item) != 0;
    }
    if (!ok) {
        KEST_SET_ERROR(KLIB_ERR_INVALID_ARG);
        return -1;
    }
    const kest::RewriteStatus st = kest::atomic_rewrite(
        KEST_NET_RESOLV_CONF_STATIC, kest::RewriteOwner::given(0, 0, 0644), [&list](FILE *f) {
            for (int i = 0; i < list.nItem; ++i) std::fprintf(f, "nameserver\t%s\n", KLIBCSzListGet(&list, i));
            return true;
        });
    if (!st.ok()) {
        switch (st.step) {
            case kest::RewriteStep::kTemp:
            case kest::RewriteStep::kStream: KEST_SET_ERROR(KLIB_ERR_OPEN_FAILED); break;
            case kest::RewriteStep::kRename: KEST_SET_ERROR(KLIB_ERR_RENAME_FAILED); break;
            default: KEST_SET_ERROR(KLIB_ERR_WRITE_FAILED); break;
        }
        return -1;
    }
    return KESTNetDNSModeSet("static");
}

}  // namespace

extern "C" int KESTNetDNSListSet(const KLIB_SZ_LIST *pList) noexcept {
    KEST_CHECK_PTR(pList, -1);
    return KEST_GUARDED(-1, dns_list_set(*pList));
}
