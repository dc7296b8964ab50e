#include <sys/stat.h>

#include <cstring>

#include "copy_share_tree.h"
#include "kestguard.hpp"
#include "kestshareops.h"
#include "share_internal.h"
#include "share_move_internal.h"

namespace {

int copy_to_tmp(const char *src, const char *dst, const KEST_COPY_OPTIONS *caller) {
    using namespace kest::sdk::share;
    if (!move_path_safe(src) || !move_dest_safe(dst)) return -1;
    if (move_paths_nested(src, dst, false)) {
        KEST_LOG_ERR("Refused move of [%s] to [%s]: one holds the other", src, dst);
        KEST_SET_ERROR(KLIB_ERR_INVALID_ARG);
        return -1;
    }
    const auto tmp = move_tmp_copy(dst);
    if (!tmp) return -1;
    if (move_dest_volume_check(dst) != 0) return -1;
    if (KESTShareSetDestFolder(tmp->area.c_str(), 1, 0700) != 0) {
        KEST_LOG_ERR("Failed to mkdir = %s, kesterr=[0x%04X]", tmp->area.c_str(),
                     static_cast<unsigned>(KLIBCErrorGet()));
        KEST_SET_ERROR(KLIB_ERR_MKDIR_FAILED);
        return -1;
    }
    // An area left wider by an older system is narrowed: only root's work
    // lands here.
    (void)::chmod(tmp->area.c_str(), 0700);
    if (SHAREIRemoveDir(tmp->copy.c_str(), 0) == -1) {
        KEST_LOG_ERR("Failed to clean share at path : %s, kesterr=[0x%04X]", tmp->copy.c_str(),
                     static_cast<unsigned>(KLIBCErrorGet()));
        KEST_SET_ERROR(KLIB_ERR_REMOVE_FAILED);
        return -1;
    }
    const MoveOptions o = move_options(caller);
    if (kest::sdk::copy::copy_share_tree(src, tmp->copy.c_str(), o.get()) != 0 || o.cancelled() ||
        !copy_synced(tmp->copy.c_str())) {
        const unsigned why = static_cast<unsigned>(KLIBCErrorGet());
        (void)SHAREIRemoveDir(tmp->copy.c_str(), 0);
        KEST_LOG_ERR("Failed to copy share to other volume:%s, szDestPath:%s, kesterr=[0x%04X]", src,
                     tmp->copy.c_str(), why);
        KEST_SET_ERROR(KLIB_ERR_COPY_FAILED);
        return -1;
    }
    return 0;
}

}  // namespace

extern "C" int ShareMoveCopyToTmp(const char *szSrc, const char *szDst, KEST_COPY_OPTIONS *pOpts) noexcept {
    if (!szSrc || !szDst) {
        KEST_LOG_ERR("Parameters error.");
        KEST_SET_ERROR(KLIB_ERR_INVALID_ARG);
        return -1;
    }
    if (std::strncmp(szSrc, "/volume", 7) != 0 || std::strncmp(szDst, "/volume", 7) != 0) {
        KEST_SET_ERROR(KLIB_ERR_INVALID_ARG);
        return -1;
    }
    return KEST_GUARDED(-1, copy_to_tmp(szSrc, szDst, pOpts));
}
