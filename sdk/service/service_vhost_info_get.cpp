/*
 * Gathers the hosts of the plain (kind 0) and SSL (kind 1) virtual-host files into one list
 * appended to the caller's; if either read fails, what was gathered is freed and the caller's list
 * stays untouched.
 */
#include "service_conf_internal.h"

extern "C" int KESTServiceVHostInfoGet(KEST_VHOST_INFO **ppList) noexcept {
    if (!ppList) {
        KEST_SET_ERROR(KLIB_ERR_INVALID_ARG);
        KEST_LOG_ERR("Bad parameters!!");
        return -1;
    }
    KEST_VHOST_INFO *hosts = nullptr;
    const int plain = KESTServiceVHostInfoFileGet(KEST_VHOST_CONF_FILE, 0, &hosts);
    const int secure = plain < 0 ? -1 : KESTServiceVHostInfoFileGet(KEST_VHOST_SSL_CONF_FILE, 1, &hosts);
    if (secure < 0) {
        KESTServiceVHostInfoFree(hosts);
        return -1;
    }
    KEST_VHOST_INFO **tail = ppList;
    while (*tail) tail = &(*tail)->next;
    *tail = hosts;
    return plain + secure;
}
