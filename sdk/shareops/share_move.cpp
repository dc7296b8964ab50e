#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "copy_share_tree.h"
#include "kestfd.hpp"
#include "kesttree.hpp"
#include "kestguard.hpp"
#include "kestshareops.h"
#include "share_internal.h"
#include "share_move_internal.h"

namespace {

using namespace kest::sdk::share;

enum class DestBefore { Absent, Empty, Holding };

// An empty destination is held from here on: what a failed copy left is
// cleared from the folder that was checked, never from wherever its path
// leads once a user re-points a folder on the way.
DestBefore dest_before(const char *dst, kest::UniqueFd &held) {
    struct stat st {};
    if (::lstat(dst, &st) != 0) return DestBefore::Absent;
    if (!S_ISDIR(st.st_mode)) return DestBefore::Holding;
    kest::UniqueFd dir = kest::tree::open_dir(AT_FDCWD, dst);
    if (!dir) return DestBefore::Holding;
    kest::tree::Listing list(dir.get());
    kest::tree::Entry e;
    if (list.next(e) || list.error()) return DestBefore::Holding;
    held = std::move(dir);
    return DestBefore::Empty;
}

// What a failed copy left goes; a destination that held data before (a
// merge) keeps it, since what came from the copy cannot be told apart.
void partial_copy_remove(const char *dst, DestBefore before, const kest::UniqueFd &held) {
    if (before == DestBefore::Absent) {
        (void)SHAREIRemoveDir(dst, 0);
        return;
    }
    if (before == DestBefore::Holding) {
        KEST_LOG_ERR("Partial copy left in [%s]: it held data before", dst);
        return;
    }
    // An empty folder that stays (a mounted encrypted folder, say): only
    // its new entries go.
    std::vector<kest::tree::Entry> entries;
    if (!kest::tree::list(held.get(), entries)) return;
    for (const kest::tree::Entry &e : entries) {
        struct stat st {};
        if (::fstatat(held.get(), e.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0)
            (void)kest::tree::remove_all(held.get(), e.name.c_str(), st);
    }
}

}  // namespace

namespace kest::sdk::share {

int move_copy_direct(const char *src, const char *dst, const KEST_COPY_OPTIONS *caller) {
    if (!src || !dst) {
        KEST_LOG_ERR("Parameters error.");
        KEST_SET_ERROR(KLIB_ERR_INVALID_ARG);
        return -1;
    }
    if (std::strncmp(src, "/volume", 7) != 0 || std::strncmp(dst, "/volume", 7) != 0) {
        KEST_SET_ERROR(KLIB_ERR_INVALID_ARG);
        return -1;
    }
    if (!move_path_safe(src) || !move_path_safe(dst)) return -1;
    if (move_paths_nested(src, dst, true)) {
        KEST_LOG_ERR("Refused move of [%s] to [%s]: one holds the other", src, dst);
        KEST_SET_ERROR(KLIB_ERR_INVALID_ARG);
        return -1;
    }
    if (move_dest_volume_check(dst) != 0) return -1;
    kest::UniqueFd held;
    const DestBefore before = dest_before(dst, held);
    const MoveOptions o = move_options(caller);
    if (kest::sdk::copy::copy_share_tree(src, dst, o.get()) != 0 || o.cancelled() || !copy_synced(dst)) {
        const unsigned why = static_cast<unsigned>(KLIBCErrorGet());
        partial_copy_remove(dst, before, held);
        KEST_LOG_ERR("Failed to copy share to other volume:%s, szDestPath:%s, kesterr=[0x%04X]", src, dst, why);
        KEST_SET_ERROR(KLIB_ERR_COPY_FAILED);
        return -1;
    }
    return 0;
}

}  // namespace kest::sdk::share

namespace {

// Straight to the destination; the source is parked in its volume's
// temporary area before it goes, so a failed removal leaves no half-removed
// share at its path.
int move_direct(const char *src, const char *dst, const KEST_COPY_OPTIONS *caller) {
    if (move_copy_direct(src, dst, caller) != 0) return -1;
    char parked[4096];
    if (KESTShareMove2Tmp(src, parked, sizeof parked) != 0)
        KEST_LOG_ERR("Move %s to @tmp failed. kesterr=0x%04x", src, static_cast<unsigned>(KLIBCErrorGet()));
    else if (SHAREIRemoveDir(parked, 0) == -1)
        KEST_LOG_ERR("Failed to remove the dir which path=%s and type = [0]", parked);
    return 0;
}

int move(const char *src, const char *dst, int step, KEST_COPY_OPTIONS *opts) {
    switch (step) {
    case KEST_SHARE_MOVE_COPY_TO_TMP:
        return ShareMoveCopyToTmp(src, dst, opts) == 0 ? 0 : -1;
    case KEST_SHARE_MOVE_FROM_TMP:
        return ShareMoveFromTmp(src, dst) == 0 ? 0 : -1;
    case KEST_SHARE_MOVE_ALL:
        if (ShareMoveCopyToTmp(src, dst, opts) != 0) {
            KEST_LOG_ERR("Failed to Copy share's data to @tmp: oldpath = %s , newpath = %s, errno=0x%X\n", src, dst,
                         static_cast<unsigned>(KLIBCErrorGet()));
            return -1;
        }
        if (ShareMoveFromTmp(src, dst) != 0) {
            KEST_LOG_ERR("Failed to move share's data from @tmp: oldpath = %s , newpath = %s, errno=0x%X\n", src,
                         dst, static_cast<unsigned>(KLIBCErrorGet()));
            const int why = KLIBCErrorGet();
            (void)ShareMoveTmpRemove(dst);
            KEST_SET_ERROR(why);
            return -1;
        }
        return 0;
    case KEST_SHARE_MOVE_TMP_REMOVE:
        return ShareMoveTmpRemove(dst) == 0 ? 0 : -1;
    case KEST_SHARE_MOVE_DIRECT:
        return move_direct(src, dst, opts);
    default:
        return -1;
    }
}

}  // namespace

extern "C" int KESTShareMove(const char *szSrc, const char *szDst, int step, KEST_COPY_OPTIONS *pOpts) noexcept {
    return KEST_GUARDED(-1, move(szSrc, szDst, step, pOpts));
}
