/*
 * Exports a share name's default attribute bits, taking USB-volume support into account.
 */
#include "share_internal.h"

extern "C" uint32_t KESTShareDefaultAttrGet(const char *szName) noexcept {
    return kest::sdk::share::default_attr(szName, KLIBCConfSupportCheck("support_usb_volume") == 1);
}
