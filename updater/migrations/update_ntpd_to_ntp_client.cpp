/*
 * Renames run_ntpd to run_ntp_client with its value, writing the new key before removing the old
 * one, and sets run_ntp_server to no in every case. A missing run_ntpd is only logged. A failed
 * rename step makes the result -1 but still reaches the run_ntp_server write.
 */
#include "migrations/migrate_internal.h"

extern "C" int UpdateNtpdToNtpClient(void) noexcept {
    int rc = 0;
    char value[32] = "";
    if (KLIBCFileGetKeyValue(KLIB_INFO_FILE, "run_ntpd", value, sizeof value, 0) <= 0) {
        KEST_LOG_ERR("Failed to get run_ntpd in /etc/kestinfo.conf. " KEST_ERR_FMT, KEST_ERR_ARGS);
    } else if (kest::updt::info_key_set("run_ntp_client", value) != 1) {
        KEST_LOG_ERR("Failed to add run_ntp_client in /etc/kestinfo.conf. " KEST_ERR_FMT, KEST_ERR_ARGS);
        rc = -1;
    } else if (kest::updt::info_key_remove("run_ntpd") <= 0) {
        KEST_LOG_ERR("Failed to remove run_ntpd in /etc/kestinfo.conf. " KEST_ERR_FMT, KEST_ERR_ARGS);
        rc = -1;
    }
    // A failure here returns -1 whatever the rename's outcome.
    if (kest::updt::info_key_set("run_ntp_server", "no") != 1) {
        KEST_LOG_ERR("Failed to add run_ntp_server in /etc/kestinfo.conf. " KEST_ERR_FMT, KEST_ERR_ARGS);
        return -1;
    }
    return rc;
}
