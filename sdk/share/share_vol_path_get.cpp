/*
 * Gives the root path of the volume holding a share path, as KESTVolumeFullPathParse finds it,
 * truncated to the buffer; a path it cannot parse is a bad-path error.
 */
#include <cstdio>

#include "kestvolume.h"
#include "share_internal.h"

extern "C" int KESTShareVolPathGet(const char *szSharePath, char *szVolPath, int sizeVolPath) noexcept {
    KEST_CHECK_PTR(szSharePath, -1);
    KEST_CHECK_PTR(szVolPath, -1);
    KEST_CHECK_ARG(0 < sizeVolPath, -1);
    KEST_VOL_ROOT root{};
    if (KESTVolumeFullPathParse(szSharePath, &root) != 0) {
        KEST_SET_ERROR(KLIB_ERR_BAD_PATH);
        return -1;
    }
    std::snprintf(szVolPath, static_cast<std::size_t>(sizeVolPath), "%s", root.szPath);
    return 0;
}
