// What a rename, removal or copy tells the indexes, and the clean-up of an
// emptied EA directory that several operations end with.
#include <cerrno>

#include "ea_internal.h"

namespace kest::sdk::ea {

bool g_keep_resource = false;

void notify(const KEST_EA_INDEX_OPTS *opts, const char *path, const char *other, int mediaMode, int findexMode) {
    if (!opts || opts->mediaIndex) KESTEAIndex(path, other, mediaMode);
    if (!opts || opts->fileIndex) index_calls().KESTIndexFindexAdd(path, other, findexMode);
}

int remove_own_dir_if_empty(const char *path) {
    if (unlink_nofollow(dir_path(0, path), true) == 0) return 0;
    if (errno == ENOENT || errno == ENOTEMPTY || errno == EEXIST || errno == ENOTDIR) return 0;
    KEST_SET_ERROR(KLIB_ERR_REMOVE_FAILED);
    return -1;
}

}  // namespace kest::sdk::ea
