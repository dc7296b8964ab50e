/*
 * Reads time_machine_share from KLIB_INFO_FILE into a local buffer and copies it to szOut, cut to
 * cbOut - 1 bytes, only when non-empty. It returns 1 when copied, 0 when empty or absent, and -1
 * on a read failure.
 */
#include <cstdio>

#include "service_internal.h"

extern "C" int KESTAfpUtilTimeMachineGet(char *szOut, int cbOut) noexcept {
    KEST_CHECK_PARAMS(szOut && cbOut > 0, -1);
    char share[492] = "";
    if (KLIBCFileGetKeyValue(KLIB_INFO_FILE, "time_machine_share", share, sizeof share, 0) < 0) {
        KEST_LOG_ERR("Failed to KLIBCFileGetKeyValue 'time_machine_share', errno=0x%X", KLIBCErrorGet());
        return -1;
    }
    if (!share[0]) {
        KEST_LOG(LOG_DEBUG, "key time_machine_share is not found");
        return 0;
    }
    std::snprintf(szOut, static_cast<std::size_t>(cbOut), "%s", share);
    return 1;
}
