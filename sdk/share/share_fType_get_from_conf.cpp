/*
 * Maps guest-ok and writeable strings from the configuration to a share access type, or returns -1
 * with an error set.
 */
#include <cstring>

#include "share_internal.h"

extern "C" int ShareFTypeGetFromConf(const char *szGuestOk, const char *szWriteable) noexcept {
    if (!szGuestOk || !szWriteable) {
        KEST_SET_ERROR(KLIB_ERR_INVALID_ARG);
        return -1;
    }
    const bool guest = std::strcmp(szGuestOk, "yes") == 0;
    const bool write = std::strcmp(szWriteable, "yes") == 0;
    const bool noGuest = std::strcmp(szGuestOk, "no") == 0;
    const bool noWrite = std::strcmp(szWriteable, "no") == 0;
    // Only three exact pairs map; any other pair, such as no guest with writeable, falls through
    // to -1.
    if (guest && write) return KEST_SHARE_FTYPE_RW;
    if (guest && noWrite) return KEST_SHARE_FTYPE_RO;
    if (noGuest && noWrite) return KEST_SHARE_FTYPE_NA;
    KEST_SET_ERROR(KLIB_ERR_UNICODE);
    return -1;
}
