/*
 * Appends the FTP control port to *ppPorts, 21 when unset, then, where port ranges are supported,
 * the passive range as one low-high item. A 0 at either end selects the default passive range, and
 * an unset end adds no range.
 */
#include <cstdio>

#include "firewall_internal.h"
#include "kestservice.h"

using namespace kest::sdk::firewall;

extern "C" int KESTFirewallFtpPortGet(KLIB_SZ_LIST **ppPorts) noexcept {
    if (!ppPorts) {
        KEST_SET_ERROR(KLIB_ERR_INVALID_ARG);
        return -1;
    }
    char port[16];
    const int n = info_value("ftpport", port);
    if (n < 0) {
        KEST_LOG_ERR("Failed to get val of 'ftpport', errno=0x%X", static_cast<unsigned>(KLIBCErrorGet()));
        return -1;
    }
    if (!ensure_list(ppPorts) || KLIBCSzListPush(ppPorts, n ? port : "21") < 0) return -1;
    if (!KESTFirewallPortRangeIsSupported()) return 0;
    char low[16], high[16];
    const int nl = info_value("ftplowport", low);
    // The high port is read only after the low one succeeds, so nh < 0 covers a failure of either
    // read; the control port is already in the list by then.
    const int nh = nl < 0 ? -1 : info_value("ftphighport", high);
    if (nh < 0) {
        KEST_LOG_ERR("Failed to get val of 'ftp low/high port', errno=0x%X", static_cast<unsigned>(KLIBCErrorGet()));
        return -1;
    }
    if (!nl || !nh) return 0;
    char item[40];
    if (std::strcmp(low, "0") == 0 || std::strcmp(high, "0") == 0) {
        int range[2];
        if (KESTFtpUtilDefaultPasvPortGet(range) != 0) return -1;
        std::snprintf(item, sizeof item, "%d-%d", range[0], range[1]);
    } else {
        std::snprintf(item, sizeof item, "%s-%s", low, high);
    }
    return KLIBCSzListPush(ppPorts, item) < 0 ? -1 : 0;
}
