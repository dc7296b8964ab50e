/*
 * Fills in an encrypted share's lower folder, the sibling named @name@, unless the request already
 * holds a terminated, non-empty lower path.
 */
#include <cstring>
#include <string>

#include "kestguard.hpp"
#include "share_enc_base.h"

using namespace kest::sdk::share::enc;

namespace {

int path_get(KEST_SHARE_ENC_INFO &info) {
    if (info.szLowerPath[0] && ::strnlen(info.szLowerPath, sizeof info.szLowerPath) < sizeof info.szLowerPath)
        return 0;
    const KESTSHARE *share = info.pShare;
    if (!share || !share->szPath) {
        KEST_SET_ERROR(KLIB_ERR_INVALID_ARG);
        return -1;
    }
    const std::string path(share->szPath);
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) {
        KEST_LOG_ERR("[%s] path error", path.c_str());
        KEST_SET_ERROR(KLIB_ERR_INVALID_ARG);
        return -1;
    }
    // Example: /volume1/docs becomes /volume1/@docs@, while /volume1/docs/ gives /volume1/docs/@@.
    const std::string lower = path.substr(0, slash) + "/@" + path.substr(slash + 1) + "@";
    // A result too long for the field fails with KLIB_ERR_BUF_TOO_SMALL and leaves the field
    // empty.
    if (!set_field(info.szLowerPath, sizeof info.szLowerPath, lower)) {
        KEST_SET_ERROR(KLIB_ERR_BUF_TOO_SMALL);
        return -1;
    }
    return 0;
}

}  // namespace

extern "C" int KESTShareEncryptionPathGet(KEST_SHARE_ENC_INFO *pInfo) noexcept {
    KEST_CHECK_PTR(pInfo, -1);
    return KEST_GUARDED(-1, path_get(*pInfo));
}
