/*
 * Copies maxlanport from the defaults file into the live info file under the kestinfo lock. It
 * returns 0 only when both the read and the write succeed.
 */
#include "migrations/migrate_internal.h"

extern "C" int MigrateCheckInfoMaxLanPort(void) noexcept {
    char ports[32] = "";
    int rc = -1;
    // A result of 0 or less, such as an empty value, counts as a failed read.
    if (KLIBCFileGetKeyValue(KLIB_INFO_DEFAULTS_FILE, "maxlanport", ports, sizeof ports, 0) <= 0) {
        KEST_LOG_ERR("[%s] failed to get maxlanport from /etc.defaults/kestinfo.conf errno=" KEST_ERR_FMT,
                     __func__, KEST_ERR_ARGS);
    } else if (kest::updt::info_key_set("maxlanport", ports) != 1) {
        KEST_LOG_ERR("[%s] failed to set maxlanport(%s) into /etc/kestinfo.conf errno=" KEST_ERR_FMT, __func__,
                     ports, KEST_ERR_ARGS);
    } else {
        rc = 0;
    }
    KEST_LOG_ERR("[%s] %s !", __func__, rc == 0 ? "Success" : "Failed");
    return rc;
}
