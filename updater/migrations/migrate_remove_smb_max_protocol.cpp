/*
 * Removes "max protocol" from both the defaults and the live smb.conf, returning -1 if either
 * fails.
 */
#include "migrations/migrate_internal.h"

extern "C" int MigrateRemoveSmbMaxProtocol(void) noexcept {
    // Both files are always tried.
    const int defaults = MigrateSmbConfRemoveMaxProtocol(UPDT_SMB_CONF_DEFAULTS);
    const int settings = MigrateSmbConfRemoveMaxProtocol(UPDT_SMB_CONF);
    return defaults != 0 || settings != 0 ? -1 : 0;
}
