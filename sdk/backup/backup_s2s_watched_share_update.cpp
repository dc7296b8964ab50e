/*
 * Tells the share-to-share tools how a share changed. A different or unknown data path means
 * removing the old entry and adding it again; on the same path, a change of automatic decrypt
 * means a resync. update does the work, and the exported call checks its arguments and runs it
 * wrapped in KEST_GUARDED with -1.
 */
#include <sys/stat.h>

#include "backup_internal.h"
#include "kestguard.hpp"

using namespace kest::sdk::backup;

namespace {

bool regular(const char *path) {
    struct stat st;
    return ::stat(path, &st) == 0 && S_ISREG(st.st_mode);
}

int update(const KESTSHARE &o, const KESTSHARE &n) {
    // An old share with no name, or no support, returns 0 with nothing run; all three tools must
    // be regular files.
    if (!s2s_supported() || !o.szName || !*o.szName) return 0;
    if (!regular(kS2SRemove) || !regular(kS2SAdd) || !regular(kS2SSync)) return 0;
    const std::string oldPath = data_path(o), newPath = data_path(n);
    const char *newName = n.szName ? n.szName : "";
    // data_path gives an empty path when an encrypted share's lower path cannot be found, and such
    // a path is treated as changed.
    if (oldPath.empty() || newPath.empty() || oldPath != newPath) {
        // The remove gets "0" as its last argument, where the delete passes "1".
        int ret = KLIBCProcExec(kS2SRemove, o.szName, o.szPath ? o.szPath : "", enc_flag(o), "0");
        if (ret < 0) {
            KEST_LOG_ERR("Failed to remove S2S fake shares. shareName:[%s]  ret:[%d]", o.szName, ret);
            return -1;
        }
        // The add gets the old name followed by the new name, the new path and the new share's
        // encryption flag.
        ret = KLIBCProcExec(kS2SAdd, o.szName, newName, n.szPath ? n.szPath : "", enc_flag(n));
        if (ret < 0) {
            KEST_LOG_ERR("Failed to create S2S fake shares. shareName:[%s]  ret:[%d]", newName, ret);
            return -1;
        }
        return 0;
    }
    // XOR of the two attribute sets shows whether KEST_SHARE_ATTR_AUTODECRYPT flipped; only the
    // new name goes to the sync tool.
    if ((o.attr ^ n.attr) & KEST_SHARE_ATTR_AUTODECRYPT) {
        const int ret = KLIBCProcExec(kS2SSync, newName, nullptr, nullptr, nullptr);
        if (ret < 0) {
            KEST_LOG_ERR("Sync AutoMount-changed share error. shareName:[%s]  ret:[%d]", newName, ret);
            return -1;
        }
    }
    return 0;
}

}  // namespace

extern "C" int KESTBackupS2SWatchedShareUpdate(const KESTSHARE *pOld, const KESTSHARE *pNew) noexcept {
    if (!pOld || !pNew) {
        KEST_SET_ERROR(KLIB_ERR_INVALID_ARG);
        return -1;
    }
    return KEST_GUARDED(-1, update(*pOld, *pNew));
}
