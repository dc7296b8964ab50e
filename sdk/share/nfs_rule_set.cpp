#include <cstring>

#include "kesthw.h"
#include "share_internal.h"

extern "C" int KESTNFSRuleSet(const char *szSharePath, const KEST_NFS_RULE *pRule) noexcept {
    const int rc = KESTNFSExportsEntrySet(KEST_NFS_EXPORTS_FILE, szSharePath, pRule);
    if (rc != 0) return rc;
    // External volumes are also exported through the map; eSATA volumes
    // ("/volumeSATA1") are as external as USB ones.
    const bool external = szSharePath && (std::strncmp(szSharePath, "/volumeUSB", 10) == 0 ||
                                          std::strncmp(szSharePath, "/volumeSATA", 11) == 0);
    if (KESTExternalEUnitIsSupported() || external)
        return KESTNFSExportsEntrySet(KEST_NFS_EXPORTS_MAP_FILE, szSharePath, pRule);
    return 0;
}
