/*
 * Reports wake-on-LAN for one interface: 1 only when the defaults file says WOL is supported and
 * the info file holds an <interface>_wol_options value other than "d".
 */
#include <cstring>
#include <string>

#include "hw_internal.h"
#include "kestguard.hpp"

namespace {

int wol_is_enabled(const char *interface) {
    if (KLIBCFileCheckKeyValue(KLIB_INFO_DEFAULTS_FILE, "support_wol", "yes", 0) != 1) return 0;
    const std::string key = std::string(interface) + "_wol_options";
    char value[64] = {};
    if (KLIBCFileGetKeyValue(KLIB_INFO_FILE, key.c_str(), value, sizeof value, 0) <= 0) return 0;
    // For example, eth0_wol_options "g" gives 1 and "d" gives 0; an absent value has already
    // returned 0.
    return std::strcmp(value, "d") != 0 ? 1 : 0;
}

}  // namespace

extern "C" int KESTNetWOLIsEnabled(const char *szInterface) noexcept {
    KEST_CHECK_PTR(szInterface, 0);
    return KEST_GUARDED(0, wol_is_enabled(szInterface));
}
