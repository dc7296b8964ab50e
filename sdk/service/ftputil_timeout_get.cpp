/*
 * Returns ftptimeout from KLIB_INFO_FILE when it lies in 1..7200, else 300. A missing or empty key
 * gives 300 silently; an out-of-range value such as 9000, or non-numeric text that atoi reads as
 * 0, is logged.
 */
#include <cstdlib>

#include "service_internal.h"

extern "C" int KESTFtpUtilTimeoutGet(void) noexcept {
    constexpr int kDefault = 300;
    char value[16] = "";
    if (KLIBCFileGetKeyValue(KLIB_INFO_FILE, "ftptimeout", value, sizeof value, 0) <= 0 || !value[0])
        return kDefault;
    const int timeout = std::atoi(value);
    if (timeout >= 1 && timeout <= 7200) return timeout;
    KEST_LOG_ERR("FTP timeout setting %d is out of range, set it to default value to run ftpd.", kDefault);
    return kDefault;
}
