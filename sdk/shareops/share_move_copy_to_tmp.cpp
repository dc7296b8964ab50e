/*
 * Copies a share folder from src into a fresh copy in the destination volume's @tmp area, and the
 * source stays where it is. ShareMoveCopyToTmp first rejects null paths and paths outside /volume.
 * copy_to_tmp then checks both paths and refuses a move where one path holds the other. It gets
 * the area and copy names from move_tmp_copy and checks that the destination volume can be
 * written. It opens @tmp as a 0700 area, clears any earlier copy and copies the tree.
 */
#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "copy_share_tree.h"
#include "kestguard.hpp"
#include "kestshareops.h"
#include "kesttree.hpp"
#include "kesttree_root.hpp"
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
    // Only root's work lands here: an area others could have made or
    // written is moved aside for a fresh one, and the area is held.
    const std::string volume = tmp->area.substr(0, tmp->area.rfind('/'));
    // volume is the area's text up to its last slash. For example, an area of /volume2/@tmp gives
    // /volume2, and @tmp is opened below it.
    const kest::UniqueFd root = kest::tree::open_dir(AT_FDCWD, volume);
    const kest::UniqueFd area = root ? kest::tree::staging_dir(root.get(), "@tmp") : kest::UniqueFd();
    // One left wider by an older system is narrowed.
    if (!area || ::fchmod(area.get(), 0700) != 0) {
        KEST_LOG_ERR("Failed to mkdir = %s, kesterr=[0x%04X]", tmp->area.c_str(),
                     static_cast<unsigned>(KLIBCErrorGet()));
        KEST_SET_ERROR(KLIB_ERR_MKDIR_FAILED);
        return -1;
    }
    // name is the copy's path after "area/": a copy of /volume2/@tmp/share.17 gives share.17, so
    // every later step works relative to the held area descriptor.
    const std::string name = tmp->copy.substr(tmp->area.size() + 1);
    // Looks at the entry without following a link. It succeeds when nothing is there or when
    // remove_all takes it away.
    const auto clear_copy = [&] {
        struct stat st;
        if (::fstatat(area.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return errno == ENOENT;
        return kest::tree::remove_all(area.get(), name.c_str(), st) == 0;
    };
    // Clearing first keeps the new tree from merging into a copy an earlier run left.
    if (!clear_copy()) {
        KEST_LOG_ERR("Failed to clean share at path : %s, kesterr=[0x%04X]", tmp->copy.c_str(),
                     static_cast<unsigned>(KLIBCErrorGet()));
        KEST_SET_ERROR(KLIB_ERR_REMOVE_FAILED);
        return -1;
    }
    // A copy that failed, was cancelled or could not be synced is removed again, so the caller
    // never finds a partial tree.
    const MoveOptions o = move_options(caller);
    if (kest::sdk::copy::copy_share_tree(src, area.get(), name.c_str(), tmp->copy.c_str(), o.get()) != 0 ||
        o.cancelled() || !copy_synced(tmp->copy.c_str())) {
        // Read before clear_copy runs, so the log shows the copy's own error.
        const unsigned why = static_cast<unsigned>(KLIBCErrorGet());
        (void)clear_copy();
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
    // The step's own first refusal: 0x0D00 and no log line, where the
    // checks of move_path_safe below would log why.
    if (std::strncmp(szSrc, "/volume", 7) != 0 || std::strncmp(szDst, "/volume", 7) != 0) {
        KEST_SET_ERROR(KLIB_ERR_INVALID_ARG);
        return -1;
    }
    return KEST_GUARDED(-1, copy_to_tmp(szSrc, szDst, pOpts));
}
