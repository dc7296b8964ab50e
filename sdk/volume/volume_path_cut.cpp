#include <cstring>

#include "volume_internal.h"

extern "C" int KESTVolumePathCut(const char *szPath, int n, char *szBuf, int cbBuf) noexcept {
    KEST_CHECK_PTR(szPath, -1);
    KEST_CHECK_PTR(szBuf, -1);
    const std::size_t len = std::strlen(szPath);
    KEST_CHECK_ARG(szPath[0] == '/', -1);
    KEST_CHECK_ARG(n > 0, -1);
    KEST_CHECK_ARG(cbBuf > 0 && len < static_cast<std::size_t>(cbBuf), -1);
    // A component is a run between slashes; empty ones (a trailing or a
    // doubled '/') do not count.
    std::size_t i = 0;
    int seen = 0;
    while (i < len) {
        while (i < len && szPath[i] == '/') ++i;
        if (i == len) break;
        while (i < len && szPath[i] != '/') ++i;
        if (++seen == n) {
            std::memcpy(szBuf, szPath, i);
            szBuf[i] = '\0';
            return 0;
        }
    }
    KEST_SET_ERROR(KLIB_ERR_INVALID_ARG);
    return -1;
}
