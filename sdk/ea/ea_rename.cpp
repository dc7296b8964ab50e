/*
 * Moves a file's attribute companions after a rename, picked by filesystem type, and then
 * notifies. On FAT-type volumes the "._" file moves first, and the companion folder moves only if
 * that succeeds. Elsewhere the resource stream, the attribute stream and the folder each move
 * through KESTEARenameOne.
 */
#include <cerrno>

#include "ea_internal.h"
#include "kestguard.hpp"

using namespace kest::sdk::ea;

namespace {
int ea_rename(const char *oldPath, const char *newPath, int type, const KEST_EA_INDEX_OPTS *opts) {
    // The type is detected from the new path.
    if (type == -1 && (type = KESTGetFSType(newPath, 0)) < 0) {
        KEST_LOG_ERR("Fail to detect FileSystem type. Need ABSOLUTE PATH.");
        return -1;
    }
    if (is_fat_type(type)) {
        char from[4096], to[4096];
        struct stat a, b;
        if (KESTEAADPath(oldPath, from, sizeof from) == 0 && lstat_nofollow(from, &a) == 0 &&
            KESTEAADPath(newPath, to, sizeof to) == 0) {
            // A change of letter case names the same file on these volumes.
            const bool free = lstat_nofollow(to, &b) != 0 || (a.st_dev == b.st_dev && a.st_ino == b.st_ino) ||
                              unlink_nofollow(to) == 0;
            // This branch answers 0 whatever happened, because a failed move of either companion
            // is not reported.
            if (free && rename_nofollow(from, to) == 0) KESTEARenameOne(0, oldPath, newPath, nullptr);
        }
        notify(opts, newPath, oldPath, 4, 4);
        return 0;
    }
    // Each KESTEARenameOne answers 0 or -1, and all three run, so the sum runs from 0 down to -3.
    // For example, one failure gives -1.
    const int rc = KESTEARenameOne(1, oldPath, newPath, kStreamResource) +
                   KESTEARenameOne(1, oldPath, newPath, kStreamEa) + KESTEARenameOne(0, oldPath, newPath, nullptr);
    notify(opts, newPath, oldPath, 4, 4);
    archive_bit_set(newPath);
    return rc;
}
}  // namespace

extern "C" int KESTEARename(const char *szOld, const char *szNew, int fsType, const KEST_EA_INDEX_OPTS *pOpts) noexcept {
    if (!szOld || !szNew) {
        KEST_SET_ERROR(KLIB_ERR_INVALID_ARG);
        return -1;
    }
    return KEST_GUARDED(-1, ea_rename(szOld, szNew, fsType, pOpts));
}
