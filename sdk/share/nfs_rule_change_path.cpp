#include <cstring>

#include "kestrootlock.hpp"
#include "share_internal.h"

extern "C" int KESTNFSRuleChangePath(const char *szExportsFile, const char *szOldPath,
                                     const char *szNewPath) noexcept {
    if (!KESTNFSIsVolumePath(szOldPath) || !KESTNFSIsVolumePath(szNewPath) || !szExportsFile || !*szExportsFile ||
        std::strlen(szNewPath) >= KEST_NFS_RULE_PATH_SIZE) {
        KEST_LOG_ERR("Bad Parameters");
        KEST_SET_ERROR(KLIB_ERR_INVALID_ARG);
        return -1;
    }
    // The rule read here is written back under its new path: no other
    // writer may change it in between.
    const kest::RootLock lock(kest::kExportsLock);
    if (!lock.held()) {
        KEST_LOG_ERR("Cannot lock %s. %m", szExportsFile);
        KEST_SET_ERROR(KLIB_ERR_LOCK_FAILED);
        return -1;
    }
    KEST_NFS_RULE *rule = nullptr;
    const int found = KESTNFSRuleGet(szExportsFile, szOldPath, &rule);
    if (found < 0) {
        KEST_LOG_ERR("Failed to get NFS rule by %s", szOldPath);
        return -1;
    }
    if (found == 0) return 0;
    std::strcpy(rule->szPath, szNewPath);
    int rc = 0;
    // Written back where it was read; /etc/exports's writer also keeps the
    // map of external volumes.
    const int set = std::strcmp(szExportsFile, KEST_NFS_EXPORTS_FILE) == 0
                        ? KESTNFSRuleSet(szOldPath, rule)
                        : KESTNFSExportsEntrySet(szExportsFile, szOldPath, rule);
    if (set != 0) {
        KEST_LOG_ERR("Failed to set path NFS rule from %s to %s", szOldPath, szNewPath);
        rc = -1;
    }
    KESTNFSRuleFree(rule);
    return rc;
}
