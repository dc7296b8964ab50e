/*
 * Returns 1 when SFTP is enabled and a process of its daemon exists. The daemon is sshd when the
 * port is 22 and sftpd otherwise; a config read failure counts as 0.
 */
#include "service_internal.h"

using namespace kest::sdk::service;

extern "C" int KESTFtpUtilSftpIsRunning(void) noexcept {
    KEST_SFTP_CONFIG c;
    if (KESTFtpUtilSftpConfigGet(KEST_SFTP_CONFIG_SETTINGS, &c) != 0) {
        KEST_LOG_FN_SPACED(LOG_ERR, __func__, "Failed to get SFTP original config.");
        return 0;
    }
    const bool enabled = c.enabled != 0;
    const char *daemon = c.port == 22 ? "sshd" : "sftpd";
    // Only the copied enabled flag and daemon name are used after the config is freed.
    KESTFtpUtilSftpConfigFree(&c);
    if (!enabled) return 0;
    pid_t pid;
    return pids_named(daemon, &pid, 1) > 0 ? 1 : 0;
}
