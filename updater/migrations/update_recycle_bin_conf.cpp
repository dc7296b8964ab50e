/*
 * Enables the recycle bin through KESTShareRecycleBinEnableAll, returning -1 with a logged error
 * when that fails.
 */
#include "kestshare.h"
#include "migrations/migrate_internal.h"

extern "C" int UpdateRecycleBinConf(void) noexcept {
    if (KESTShareRecycleBinEnableAll() < 0) {
        KEST_LOG_ERR("Upgrade recycle bin conf failed. " KEST_ERR_FMT, KEST_ERR_ARGS);
        return -1;
    }
    return 0;
}
