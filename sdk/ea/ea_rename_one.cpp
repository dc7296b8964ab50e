/*
 * Moves one companion of a file to the name that follows a rename. Mode 1 moves a named stream
 * after KESTEAUpgrade brings it to its present form, and mode 0 moves the file's own companion
 * folder. The target's parent folder is made first, and an existing, different target folder is
 * removed. Afterwards remove_ea_dir_if_empty runs on the source path.
 */
#include <cerrno>
#include <cstring>

#include "ea_internal.h"
#include "kestguard.hpp"

using namespace kest::sdk::ea;

namespace {
int rename_one(int mode, const char *oldPath, const char *newPath, const char *stream) {
    char from[4096], to[4096];
    if (mode == 1) {
        const int up = KESTEAUpgrade(oldPath, stream);
        // KESTEAUpgrade answers 2 when it found the stream in no form, so there is nothing to
        // move.
        if (up == 2) return 0;
        if (up < 0) return -1;
        if (KESTEAPath(1, oldPath, stream, from, sizeof from) != 0 ||
            KESTEAPath(1, newPath, stream, to, sizeof to) != 0)
            return -1;
    } else {
        if (KESTEADirPath(0, oldPath, from, sizeof from) != 0 || KESTEADirPath(0, newPath, to, sizeof to) != 0)
            return -1;
        if (!exists_nofollow(from)) return 0;
    }
    struct stat target, source;
    const bool targetExists = lstat_nofollow(to, &target) == 0;
    // A stream target always has its parent ensured, while a folder target has it only when
    // absent. The parent is the text before the last '/', so "a/b/c" gives "a/b".
    if (!targetExists || mode == 1) {
        std::string holder = to;
        holder.resize(holder.rfind('/'));
        if (KESTEAMkdir(0, holder.c_str()) != 0) return -1;
    }
    // A target folder that is not the source's own inode is cleared through KESTEARemoveData
    // first, since rename cannot replace a non-empty directory. A case-only rename keeps one
    // inode, so it skips this step.
    if (mode == 0 && targetExists && lstat_nofollow(from, &source) == 0 &&
        (source.st_dev != target.st_dev || source.st_ino != target.st_ino))
        KESTEARemoveData(0, newPath);
    if (rename_nofollow(from, to) != 0) {
        KEST_SET_ERROR(KLIB_ERR_RENAME_FAILED);
        return -1;
    }
    remove_ea_dir_if_empty(from);
    return 0;
}
}  // namespace

extern "C" int KESTEARenameOne(int mode, const char *szOld, const char *szNew, const char *szStream) noexcept {
    // The mode must be 0 or 1, and mode 1 also needs a stream name.
    if (!szOld || !szNew || (mode != 0 && mode != 1) || (mode == 1 && !szStream)) {
        KEST_SET_ERROR(KLIB_ERR_INVALID_ARG);
        return -1;
    }
    return KEST_GUARDED(-1, rename_one(mode, szOld, szNew, szStream));
}
