/*
 * Reports a textual address's family by trying an IPv4 parse first, then IPv6, and returns 0 when
 * neither parses.
 */
#include <arpa/inet.h>

#include "net_internal.h"

extern "C" int KESTNetIpFamilyGet(const char *szIp) noexcept {
    if (!szIp) return 0;
    unsigned char buf[sizeof(struct in6_addr)];
    if (::inet_pton(AF_INET, szIp, buf) == 1) return AF_INET;
    if (::inet_pton(AF_INET6, szIp, buf) == 1) return AF_INET6;
    return 0;
}
