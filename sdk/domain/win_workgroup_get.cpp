/*
 * Copies the workgroup of smb.conf's [global] section into the caller's buffer, truncated to fit.
 * Returns 0, or -1 when the section cannot be read.
 */
#include <cstdio>

#include "domain_internal.h"

extern "C" int KESTWinWorkgroupGet(char *szWorkgroup, int cbWorkgroup) noexcept {
    KEST_CHECK_PTR(szWorkgroup, -1);
    KEST_CHECK_ARG(cbWorkgroup > 0, -1);
    // Cleared first, so every failure return leaves an empty string.
    szWorkgroup[0] = '\0';
    KLIB_SZ_HASH *hash = KLIBCSzHashAlloc(1024);
    if (!hash) return -1;
    // The section read takes the hash's address and may hand back a different one; the freed
    // pointer is whatever it leaves.
    if (KLIBCFileGetSection(KEST_SMB_CONF_FILE, "global", &hash) < 0) {
        KLIBCSzHashFree(hash);
        KEST_LOG_ERR("Failed to get workgroup information.");
        return -1;
    }
    // An absent key is an empty workgroup.
    if (const char *value = KLIBCSzHashGetValue(hash, "workgroup"))
        std::snprintf(szWorkgroup, static_cast<std::size_t>(cbWorkgroup), "%s", value);
    KLIBCSzHashFree(hash);
    return 0;
}
