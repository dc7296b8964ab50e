/*
 * Copies a host's Unique key into a buffer of at least KEST_EBOX_ID_MAX bytes, and logs the host
 * number when the key is missing.
 */
#include "ebox_internal.h"

extern "C" int KESTEBoxHostInfoDeviceUniqueGet(KEST_EBOX_HANDLE *pHandle, char *szValue, int cbValue) noexcept {
    KEST_CHECK_PTR(pHandle, 0);
    KEST_CHECK_PTR(szValue, 0);
    KEST_CHECK_ARG(KEST_EBOX_ID_MAX <= cbValue, 0);
    if (!kest::ebox::info_key(pHandle, "Unique", szValue, cbValue)) {
        KEST_LOG_ERR("Failed to get Unique of host %u", static_cast<unsigned>(pHandle->hostNum));
        return 0;
    }
    return 1;
}
