#include <cerrno>

#include "ddns_internal.h"
#include "kestshared.hpp"

extern "C" void KESTDDNSConfigDel(const char *szName) noexcept {
    if (!szName) {
        KLIBCErrorSet(KLIB_ERR_INVALID_ARG);
        return;
    }
    // The daemon's reports on the provider go with it.
    for (const char *report : {KEST_DDNS_STATUS_FILE, KEST_DDNS_LASTUPDATED_FILE}) {
        // Absent, or not root's own (a link, a user's file): nothing to remove.
        if (!kest::shared_file_open(report)) continue;
        if (KLIBCFileRemoveKey(report, szName) < 0) {
            KEST_LOG_ERR("Failed to remove key [%s] from [%s], errno = %d (KLIB ErrCode [%X])", szName, report, errno,
                         static_cast<unsigned>(KLIBCErrorGet()));
            return;
        }
    }
    KLIBCFileRemoveSection(KEST_DDNS_CONF_FILE, szName);
}
