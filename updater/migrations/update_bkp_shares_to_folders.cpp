/*
 * Converts bkp_shares to bkp_folders in the local, network and S3 backup configurations, in that
 * order. The first file that fails returns -1, and files converted before it stay converted.
 */
#include "migrations/migrate_internal.h"

extern "C" int UpdateBkpSharesToFolders(void) noexcept {
    if (UpdateBkpSharesToFoldersInFile(UPDT_LOCAL_BKP_CONF) != 0) {
        KEST_LOG_ERR("Failed to UpdateLocalBkpConf");
        return -1;
    }
    if (UpdateBkpSharesToFoldersInFile(UPDT_NET_BKP_CONF) != 0) {
        KEST_LOG_ERR("Failed to UpdateNetBkpConf");
        return -1;
    }
    if (UpdateBkpSharesToFoldersInFile(UPDT_S3_BKP_CONF) != 0) {
        KEST_LOG_ERR("Failed to UpdateS3BkpConf");
        return -1;
    }
    return 0;
}
