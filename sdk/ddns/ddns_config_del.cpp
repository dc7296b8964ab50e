#include <unistd.h>

#include <cerrno>

#include "ddns_internal.h"

extern "C" void KESTDDNSConfigDel(const char *szName) noexcept {
    if (!szName) {
        KLIBCErrorSet(KLIB_ERR_INVALID_ARG);
        return;
    }
    // The daemon's reports on the provider go with it.
    for (const char *report : {KEST_DDNS_STATUS_FILE, KEST_DDNS_LASTUPDATED_FILE}) {
        if (::access(report, F_OK) != 0) continue;
        if (KLIBCFileRemoveKey(report, szName) < 0) {
            KEST_LOG_ERR("Failed to remove key [%s] from [%s], errno = %d (KLIB ErrCode [%X])", szName, report, errno,
                         static_cast<unsigned>(KLIBCErrorGet()));
            return;
        }
    }
    KLIBCFileRemoveSection(KEST_DDNS_CONF_FILE, szName);
}
