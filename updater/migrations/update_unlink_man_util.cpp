/*
 * Deletes the man utility configuration file, counting an already absent file as success. The
 * result is logged either way.
 */
#include <unistd.h>

#include <cerrno>

#include "migrations/migrate_internal.h"

extern "C" int UpdateUnlinkManUtil(void) noexcept {
    static const char kFile[] = "/usr/kest/etc/manutil.conf";
    int rc = 0;
    if (::unlink(kFile) != 0 && errno != ENOENT) {
        KEST_LOG_ERR("Failed to update [%s], errno=%m", kFile);
        rc = -1;
    }
    KEST_LOG_ERR("%s, err: %d", __func__, rc);
    return rc;
}
