#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>

#include "kestshareops.h"
#include "share_enc_internal.h"

namespace kest::sdk::share::enc {

int encryption_remove(KEST_SHARE_ENC_INFO &info) {
    const auto name = request_name(info);
    if (!name) return -1;
    if (!info.pShare || !info.pShare->szPath) {
        KEST_SET_ERROR(KLIB_ERR_INVALID_ARG);
        return -1;
    }
    const std::string keyPath = key_path(info, *name);
    if (KESTShareEncryptionPathGet(&info) != 0) return -1;
    // Still mounted, nothing may go: the key is the only way to the data.
    if (ShareEncLock(&info) != 0) return -1;
    const std::string folder(info.pShare->szPath), lower(info.szLowerPath);
    // An empty share folder left behind is replaced by the rename.
    ::unlink(folder.c_str());
    if (::rename(lower.c_str(), folder.c_str()) != 0) {
        KEST_LOG_ERR("Rename [%s] to [%s] failed, errno=%d/%m", lower.c_str(), folder.c_str(), errno);
        KEST_SET_ERROR(KLIB_ERR_RENAME_FAILED);
        return -1;
    }
    if (const auto backup = backup_find(*name)) ::unlink(backup->c_str());
    ::unlink(keyPath.c_str());
    return 0;
}

}  // namespace kest::sdk::share::enc
