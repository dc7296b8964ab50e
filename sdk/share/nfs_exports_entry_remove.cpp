/*
 * A null rule drops the path's entries and writes none back.
 */
#include "share_internal.h"

extern "C" int KESTNFSExportsEntryRemove(const char *szExportsFile, const char *szSharePath) noexcept {
    return KESTNFSExportsEntrySet(szExportsFile, szSharePath, nullptr);
}
