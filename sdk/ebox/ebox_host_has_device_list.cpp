/*
 * Checks a host directory for a non-empty kest_device_list in its kest_pm_info file. The file name
 * is appended directly, so the path must end in a slash. Unsupported external units give 0, and
 * KEST_GUARDED supplies 0 as the fallback.
 */
#include <string>

#include "ebox_internal.h"
#include "kestguard.hpp"
#include "kesthw.h"

namespace {

int has_device_list(const char *szHostPath) {
    if (!szHostPath || KESTExternalEUnitIsSupported() != 1) return 0;
    const std::string info = std::string(szHostPath) + "kest_pm_info";
    char list[kest::ebox::kListMax];
    return KESTEBoxInfoKeyGet("kest_device_list", info.c_str(), list, sizeof list) == 1 && list[0] != '\0' ? 1
                                                                                                          : 0;
}

}  // namespace

extern "C" int KESTEBoxHostHasDeviceList(const char *szHostPath) noexcept {
    return KEST_GUARDED(0, has_device_list(szHostPath));
}
