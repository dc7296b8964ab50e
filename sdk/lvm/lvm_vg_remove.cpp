/*
 * Removes a volume group with vgremove -f and then deletes its path recursively, stopping at the
 * first failing step. A null path, or one for which vg_path_number is zero, gives -1 with an
 * invalid-argument code. A failed command gives -1 with a child failure.
 */
#include "kestguard.hpp"
#include "lvm_internal.h"

using namespace kest::sdk::lvm;

namespace {

int vg_remove(const char *szVGPath) {
    if (!szVGPath || !vg_path_number(szVGPath)) {
        KEST_LOG_ERR("Bad parameters");
        KEST_SET_ERROR(KLIB_ERR_INVALID_ARG);
        return -1;
    }
    if (!action({kVgremove, "-f", szVGPath})) {
        KEST_LOG_ERR("Failed to vgremove '%s'", szVGPath);
        KEST_SET_ERROR(KLIB_ERR_CHILD_FAILED);
        return -1;
    }
    if (!action({kRm, "-rf", szVGPath})) {
        KEST_LOG_ERR("Failed to rm -rf '%s'", szVGPath);
        KEST_SET_ERROR(KLIB_ERR_CHILD_FAILED);
        return -1;
    }
    return 0;
}

}  // namespace

extern "C" int KESTLvmVgRemove(const char *szVGPath) noexcept { return KEST_GUARDED(-1, vg_remove(szVGPath)); }
