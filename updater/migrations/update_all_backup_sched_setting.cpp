/*
 * Reschedules the local, network, S3 and LUN backups through UpdateBackupSchedSetting, logging
 * each failure but always returning 0.
 */
#include "migrations/task_internal.h"

extern "C" int UpdateAllBackupSchedSetting(void) noexcept {
    using kest::updt::kBackupKinds;
    static constexpr const char *kFailed[] = {
        "UpdateBackupSchedSetting() failed, local backup.", "UpdateBackupSchedSetting() failed, network backup.",
        "UpdateBackupSchedSetting() failed, s3 backup", "UpdateBackupSchedSetting() failed, lun backup"};
    // Only the first four kinds are used: the fifth has the same conf, tool and format as the
    // fourth, so its call would repeat that one. kFailed is indexed in step.
    for (int kind = 0; kind < 4; ++kind) {
        const kest::updt::BackupKind &k = kBackupKinds[kind];
        if (UpdateBackupSchedSetting(k.conf, k.tool, k.format) != 0) KEST_LOG_ERR("%s", kFailed[kind]);
    }
    return 0;
}
