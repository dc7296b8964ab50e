/*
 * Flattens a device path into a slash-free name cut to fit cbName, and returns 0 once the pointers
 * and size pass their checks.
 */
#include <cstdio>
#include <cstring>

#include "fs_internal.h"

extern "C" int KESTFSDevPathToName(const char *szDevPath, char *szName, int cbName) noexcept {
    KEST_CHECK_PTR(szDevPath, -1);
    KEST_CHECK_PTR(szName, -1);
    KEST_CHECK_ARG(0 < cbName, -1);
    if (kest::sdk::fs::starts_with(szDevPath, "/dev/")) {
        std::snprintf(szName, static_cast<std::size_t>(cbName), "%s", szDevPath + 5);
        // Each slash after /dev/ becomes a dot, so /dev/mapper/vg1 gives mapper.vg1.
        for (char *p = szName; *p; ++p) {
            if (*p == '/') *p = '.';
        }
        return 0;
    }
    const char *slash = std::strrchr(szDevPath, '/');
    // Otherwise only the last component is kept: /x/sda1 gives sda1.
    std::snprintf(szName, static_cast<std::size_t>(cbName), "%s", slash ? slash + 1 : szDevPath);
    return 0;
}
