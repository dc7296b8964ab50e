/*
 * Adds a service's port, read from the info file, to a port-range set. The two FTP passive keys
 * are read together and added as one range low..high; any other key adds a one-port range. An
 * absent key returns 0 with nothing added; a read error or a value that is no port returns -1.
 */
#include <cstdlib>

#include "kestserviceconf.h"
#include "port_range_internal.h"

using namespace kest::sdk::service;

namespace {

// 1 with the value, 0 when absent, -1 (logged) on a read error.
int read_key(const char *key, char (&value)[1024]) noexcept {
    value[0] = '\0';
    const int n = KLIBCFileGetKeyValue(KLIB_INFO_FILE, key, value, sizeof value, 0);
    if (n < 0) {
        KEST_LOG_ERR("Failed to get [%s] info from [%s].", key, KLIB_INFO_FILE);
        return -1;
    }
    return n > 0 ? 1 : 0;
}

}  // namespace

extern "C" int GetServicePort(const char *szKey, KLIB_PORT_RANGE *pSet) noexcept {
    if (!szKey || !pSet) {
        KEST_SET_ERROR(KLIB_ERR_INVALID_ARG);
        KEST_LOG_ERR("Invalid Argument!!");
        return -1;
    }
    char low[1024];
    char high[1024];
    if (std::strcmp(szKey, "ftplowport") == 0 || std::strcmp(szKey, "ftphighport") == 0) {
        const int hasLow = read_key("ftplowport", low);
        if (hasLow < 0) return -1;
        const int hasHigh = read_key("ftphighport", high);
        if (hasHigh < 0) return -1;
        // Without a high end nothing is added, even when a low end is present.
        if (hasHigh == 0) return 0;
        // An absent low end reads as "", which is no port.
        if (!KESTServiceConfPortIsValid(low) || !KESTServiceConfPortIsValid(high)) return -1;
        // For ftplowport 55536 and ftphighport 55899 this adds 55536..55899; the result is
        // port_range_add's.
        return port_range_add(pSet, std::atoi(low), std::atoi(high));
    }
    const int has = read_key(szKey, low);
    if (has <= 0) return has;
    if (!KESTServiceConfPortIsValid(low)) return -1;
    return port_range_add(pSet, std::atoi(low), std::atoi(low));
}
