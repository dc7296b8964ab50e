/*
 * Tells the share-to-share remove tool that a share is deleted, passing its name, path, encryption
 * flag and "1".
 */
#include <sys/stat.h>

#include "backup_internal.h"
#include "kestguard.hpp"

using namespace kest::sdk::backup;

extern "C" int KESTBackupS2SWatchedShareDelete(const KESTSHARE *pShare) noexcept {
    if (!pShare) {
        KEST_SET_ERROR(KLIB_ERR_INVALID_ARG);
        return -1;
    }
    struct stat st;
    // Without the model's support, or when the tool is not a regular file, the call does nothing
    // and returns 0.
    if (!s2s_supported() || ::stat(kS2SRemove, &st) != 0 || !S_ISREG(st.st_mode)) return 0;
    const char *name = pShare->szName ? pShare->szName : "";
    // Only a failure to run the tool is an error; its exit status is not checked.
    const int ret = KLIBCProcExec(kS2SRemove, name, pShare->szPath ? pShare->szPath : "", enc_flag(*pShare), "1");
    if (ret < 0) {
        KEST_LOG_ERR("Failed to remove S2S fake shares. shareName:[%s]  ret:[%d]", name, ret);
        return -1;
    }
    return 0;
}
