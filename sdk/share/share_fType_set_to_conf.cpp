/*
 * Writes the guest-ok and writeable strings for an access type, the reverse of
 * ShareFTypeGetFromConf.
 */
#include <cstdio>

#include "share_internal.h"

extern "C" int ShareFTypeSetToConf(int fType, char *szGuestOk, char *szWriteable, int cbGuestOk,
                                   int cbWriteable) noexcept {
    // Each buffer needs room for "yes" plus its terminator, hence the minimum of 4.
    if (fType <= 0 || !szGuestOk || !szWriteable || cbGuestOk < 4 || cbWriteable < 4) {
        KEST_SET_ERROR(KLIB_ERR_INVALID_ARG);
        return -1;
    }
    const char *guest = nullptr, *write = nullptr;
    // Bits are tested NA first, then RW, then RO, so a type with several bits set takes the first
    // match.
    if (fType & KEST_SHARE_FTYPE_NA) {
        guest = "no";
        write = "no";
    } else if (fType & KEST_SHARE_FTYPE_RW) {
        guest = "yes";
        write = "yes";
    } else if (fType & KEST_SHARE_FTYPE_RO) {
        guest = "yes";
        write = "no";
    } else {
        KEST_SET_ERROR(KEST_SHARE_ERR_NO_FTYPE);
        return -1;
    }
    std::snprintf(szGuestOk, static_cast<std::size_t>(cbGuestOk), "%s", guest);
    std::snprintf(szWriteable, static_cast<std::size_t>(cbWriteable), "%s", write);
    return 0;
}
