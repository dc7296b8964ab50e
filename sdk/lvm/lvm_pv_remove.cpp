/*
 * Runs pvremove -ff -y on one PV path once device_path_ok accepts it. NULL or a rejected path
 * gives the invalid-argument error, and a failed run the child-failed one.
 */
#include "kestguard.hpp"
#include "lvm_internal.h"

using namespace kest::sdk::lvm;

namespace {

int pv_remove(const char *szPV) {
    if (!szPV || !device_path_ok(szPV)) {
        KEST_LOG_ERR("Bad parameters");
        KEST_SET_ERROR(KLIB_ERR_INVALID_ARG);
        return -1;
    }
    if (!action({kPvremove, "-ff", "-y", szPV})) {
        KEST_LOG_ERR("Failed to pvremove '%s'", szPV);
        KEST_SET_ERROR(KLIB_ERR_CHILD_FAILED);
        return -1;
    }
    return 0;
}

}  // namespace

extern "C" int KESTLvmPvRemove(const char *szPV) noexcept { return KEST_GUARDED(-1, pv_remove(szPV)); }
