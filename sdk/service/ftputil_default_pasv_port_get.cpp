/*
 * Derives the default FTP passive range from maxservices, using 128 when it is unset. 128 gives
 * 55536..55543, two ports for every 32 services.
 */
#include <cstdlib>

#include "service_internal.h"

extern "C" int KESTFtpUtilDefaultPasvPortGet(int range[2]) noexcept {
    KEST_CHECK_PTR(range, -1);
    int services = 128;
    char value[16] = "";
    if (KLIBCFileGetKeyValue(KLIB_INFO_DEFAULTS_FILE, "maxservices", value, sizeof value, 0) > 0)
        services = std::atoi(value);
    range[0] = 55536;
    range[1] = 55535 + 2 * (services / 32);
    return 0;
}
