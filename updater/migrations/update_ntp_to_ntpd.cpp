/*
 * Renames the info-file key run_ntpdate to run_ntpd, keeping its value. The new key is written
 * before the old one is removed, so a failure between the two leaves both keys rather than
 * neither.
 */
#include "migrations/migrate_internal.h"

extern "C" int UpdateNtpToNtpd(void) noexcept {
    int rc = 0;
    char value[32] = "";
    if (KLIBCFileGetKeyValue(KLIB_INFO_FILE, "run_ntpdate", value, sizeof value, 0) <= 0) {
        // Renamed already, or never set: nothing to carry.
        KEST_LOG_ERR("Failed to get run_ntpdate in /etc/kestinfo.conf." KEST_ERR_FMT, KEST_ERR_ARGS);
    } else {
        if (kest::updt::info_key_set("run_ntpd", value) != 1) {
            KEST_LOG_ERR("Failed to add run_ntpd in /etc/kestinfo.conf." KEST_ERR_FMT, KEST_ERR_ARGS);
            rc = -1;
        } else if (kest::updt::info_key_remove("run_ntpdate") <= 0) {
            KEST_LOG_ERR("Failed to remove run_ntpdate in /etc/kestinfo.conf." KEST_ERR_FMT, KEST_ERR_ARGS);
            rc = -1;
        }
    }
    // Logged on every run with the result, whether or not there was anything to rename.
    KEST_LOG_ERR("updater: %s, err=%d", __func__, rc);
    return rc;
}
