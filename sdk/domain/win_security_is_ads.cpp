/*
 * Returns 1 when smb.conf's [global] security is exactly "ads"; otherwise 0, including when the
 * value cannot be read.
 */
#include <cstring>

#include "domain_internal.h"

extern "C" int KESTWinSecurityIsADS(void) noexcept {
    char security[64] = "";
    if (KLIBCFileGetSectionValue(KEST_SMB_CONF_FILE, "global", "security", security, sizeof security) != 0)
        return 0;
    return std::strcmp(security, "ads") == 0 ? 1 : 0;
}
