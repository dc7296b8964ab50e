#include "migrations/migrate_internal.h"

extern "C" int MigrateSetConfigureToNo(void) noexcept {
    // An installation that just finished has configured the system itself.
    if (KLIBCFileExist("/.WEBINST_OK") || KLIBCFileExist("/.GRINST_OK")) return 0;
    if (KLIBCINFOSetKeyValue("configured", "no") != 0) {
        KEST_LOG_ERR("[%s] Failed to set 'configured' of /etc/kestinfo.conf to no", __func__);
        return -1;
    }
    KEST_LOG_ERR("[%s] Success to set 'configured' of /etc/kestinfo.conf to no", __func__);
    return 0;
}
