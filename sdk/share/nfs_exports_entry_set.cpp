/*
 * Sets the path's rule by rewriting the file, reducing any nonzero result to -1.
 */
#include "share_internal.h"

extern "C" int KESTNFSExportsEntrySet(const char *szExportsFile, const char *szSharePath,
                                      const KEST_NFS_RULE *pRule) noexcept {
    return KESTNFSExportsFileRewrite(szExportsFile, szSharePath, pRule) == 0 ? 0 : -1;
}
