/*
 * Runs lvremove -f on <VG path>/<LV name> after checking both parts; when the run fails, the call
 * sets the child-failed error.
 */
#include <string>
#include <string_view>

#include "kestguard.hpp"
#include "lvm_internal.h"

using namespace kest::sdk::lvm;

namespace {

int lv_remove(const char *szVGPath, const char *szLVName) {
    // The VG path must be /dev/ followed by one LVM name with no further slash: "/dev/vg1" passes,
    // "/dev/vg1/x" does not.
    const bool vg_ok = szVGPath && std::string_view(szVGPath).starts_with("/dev/") &&
                       lvm_name_ok(std::string_view(szVGPath).substr(5));
    if (!vg_ok || !szLVName || !lvm_name_ok(szLVName)) {
        KEST_LOG_ERR("Bad parameters");
        KEST_SET_ERROR(KLIB_ERR_INVALID_ARG);
        return -1;
    }
    if (!action({kLvremove, "-f", std::string(szVGPath) + "/" + szLVName})) {
        KEST_LOG_ERR("Failed to lvremove %s/%s", szVGPath, szLVName);
        KEST_SET_ERROR(KLIB_ERR_CHILD_FAILED);
        return -1;
    }
    return 0;
}

}  // namespace

extern "C" int KESTLvmLvRemove(const char *szVGPath, const char *szLVName) noexcept {
    return KEST_GUARDED(-1, lv_remove(szVGPath, szLVName));
}
