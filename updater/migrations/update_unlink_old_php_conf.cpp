/*
 * Deletes the old PHP configuration file, counting an absent file as success, and logs the result.
 */
#include <unistd.h>

#include <cerrno>

#include "migrations/migrate_internal.h"

extern "C" int UpdateUnlinkOldPHPConf(void) noexcept {
    int rc = 0;
    if (::unlink("/usr/kest/etc/php.ini") != 0 && errno != ENOENT) {
        KEST_LOG_ERR("Failed to remove /usr/kest/etc/php.ini, errno=(%m)");
        rc = -1;
    }
    KEST_LOG_ERR("%s, err: %d", __func__, rc);
    return rc;
}
