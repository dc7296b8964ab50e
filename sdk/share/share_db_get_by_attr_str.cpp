#include <cstring>

#include "share_internal.h"

extern "C" int KESTShareDBGetByAttrStr(KEST_SHARE_DB *pDb, const char *szShareAttr, int attrType,
                                       KESTSHARE **ppShare) noexcept {
    if (!pDb || !pDb->pDb || !szShareAttr || !ppShare || attrType != KEST_SHARE_ATTR_STR_PATH) {
        KEST_SET_ERROR(KLIB_ERR_INVALID_ARG);
        return -1;
    }
    // Key order decides between nested shares, not the longest path.
    while (KESTShareDBCursorGet(pDb, ppShare) == 0) {
        const char *path = (*ppShare)->szPath;
        const std::size_t n = std::strlen(path);
        if (n && std::strncmp(path, szShareAttr, n) == 0 && (szShareAttr[n] == '\0' || szShareAttr[n] == '/'))
            return 0;
    }
    // A walk cut short by a record it cannot read keeps that code: the share
    // may be further on.
    if (KLIBCErrorGet() == KLIB_ERR_DB_NO_MORE) KEST_SET_ERROR(KLIB_ERR_NO_SUCH_SHARE);
    return -1;
}
