#include "kesttext.hpp"
#include "share_internal.h"

extern "C" int KESTShareDBEnumTypeMatched(const KESTSHARE *pShare, int filter) noexcept {
    if (!pShare || filter < 1 || filter > KEST_SHARE_ENUM_ALL) {
        KEST_SET_ERROR(KLIB_ERR_INVALID_ARG);
        return -1;
    }
    // The USB and eSATA tests look the share up again by name; only a path
    // under their volumes can pass them, so no other share pays for it.
    const bool usbPath = kest::text::starts_with(pShare->szPath, "/volumeUSB");
    const bool sataPath = kest::text::starts_with(pShare->szPath, "/volumeSATA");
    bool usb = false, sata = false;
    if ((filter & (KEST_SHARE_ENUM_USB | KEST_SHARE_ENUM_LOCAL)) && usbPath) usb = KESTShareIsOnUSB(pShare->szName) == 1;
    if ((filter & (KEST_SHARE_ENUM_ESATA | KEST_SHARE_ENUM_LOCAL)) && sataPath)
        sata = KESTShareIsOnESATA(pShare->szName) == 1;
    const uint32_t enc = pShare->attr & 0x3;
    if ((filter & KEST_SHARE_ENUM_LOCAL) && !usb && !sata && !(pShare->attr & KEST_SHARE_ATTR_ENCRYPTED)) return 0;
    if ((filter & KEST_SHARE_ENUM_USB) && usb) return 0;
    if ((filter & KEST_SHARE_ENUM_ESATA) && sata) return 0;
    if ((filter & KEST_SHARE_ENUM_ENC_LOCKED) && enc == 0x3) return 0;
    if ((filter & KEST_SHARE_ENUM_ENC_OPEN) && enc == 0x2) return 0;
    return -1;
}
