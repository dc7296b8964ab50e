/*
 * Removes every companion store of a file's extended attributes, picked by filesystem type, and
 * then reports the removal through notify. KESTEARemove rejects a null path and runs ea_remove
 * under KEST_GUARDED with -1 as its failure value. ea_remove detects the type when given -1,
 * deletes the "._" file and then the companion folder on FAT-type volumes, and clears both the
 * folder and the streams elsewhere, except on HFS+.
 */
#include <cerrno>
#include <climits>

#include "ea_internal.h"
#include "kestguard.hpp"

using namespace kest::sdk::ea;

namespace {

// The folder tested is the path's directory part. A bare name that lstat cannot find falls back to
// the current directory instead, and a getcwd failure answers -1.
int detect_type(const char *path) {
    const PathParts p = split_path(path);
    std::string where = p.dir.empty() ? path : p.dir;
    struct stat st;
    if (p.dir.empty() && ::lstat(path, &st) != 0) {
        char cwd[PATH_MAX];
        if (!::getcwd(cwd, sizeof cwd)) {
            KEST_LOG_ERR("Fail to getcwd. %m");
            return -1;
        }
        where = cwd;
    }
    return KESTGetFSType(where.c_str(), 0);
}

int ea_remove(const char *path, int type, const KEST_EA_INDEX_OPTS *opts) {
    // A type of -1 asks for detection, and a negative detection result becomes -1 with
    // KLIB_ERR_CHILD_FAILED.
    if (type == -1 && (type = detect_type(path)) < 0) {
        KEST_SET_ERROR(KLIB_ERR_CHILD_FAILED);
        return -1;
    }
    int rc = 0;
    if (is_fat_type(type)) {
        char ad[4096];
        // A naming failure that leaves KLIB_ERR_EA_PATH counts as nothing to remove and answers 0.
        if (KESTEAADPath(path, ad, sizeof ad) != 0) return KLIBCErrorGet() == KLIB_ERR_EA_PATH ? 0 : -1;
        if (unlink_nofollow(ad) != 0 && errno != ENOENT) {
            KEST_SET_ERROR(KLIB_ERR_REMOVE_FAILED);
            rc = -1;
        } else {
            rc = KESTEARemoveData(0, path);
        }
    } else if (type != KEST_FS_HFSPLUS) {
        const int own = KESTEARemoveData(0, path);
        const int streams = KESTEARemoveData(1, path);
        // Both removals are tried even when the first fails, and either failure makes rc -1.
        rc = own != 0 || streams != 0 ? -1 : 0;
        archive_bit_set(path);
    }
    notify(opts, path, nullptr, 7, 6);
    return rc;
}

}  // namespace

extern "C" int KESTEARemove(const char *szPath, int fsType, const KEST_EA_INDEX_OPTS *pOpts) noexcept {
    if (!szPath) {
        KEST_SET_ERROR(KLIB_ERR_INVALID_ARG);
        return -1;
    }
    return KEST_GUARDED(-1, ea_remove(szPath, fsType, pOpts));
}
