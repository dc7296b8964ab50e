/*
 * Removes a move destination's temporary copy: the destination must pass the move path checks,
 * then the copy's folder is removed, giving 0 or -1.
 */
#include "kestguard.hpp"
#include "share_internal.h"

namespace {

int tmp_remove(const char *dst) {
    if (!kest::sdk::share::move_path_safe(dst)) return -1;
    const auto tmp = kest::sdk::share::move_tmp_copy(dst);
    if (!tmp) return -1;
    // Type 0 asks for a real removal; only -1 is a failure here, because a folder that is absent
    // or not under /volume gives 1.
    if (SHAREIRemoveDir(tmp->copy.c_str(), 0) == -1) {
        KEST_LOG_ERR("Failed to remove the dir which path =%s and type = [0]", tmp->copy.c_str());
        return -1;
    }
    return 0;
}

}  // namespace

extern "C" int ShareMoveTmpRemove(const char *szDst) noexcept {
    if (!szDst) {
        KEST_LOG_ERR("Parameters error.");
        KEST_SET_ERROR(KLIB_ERR_INVALID_ARG);
        return -1;
    }
    return KEST_GUARDED(-1, tmp_remove(szDst));
}
