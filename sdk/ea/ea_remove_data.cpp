/*
 * Deletes one kind of companion data for a path. Mode 0 deletes its own folder with everything
 * inside. Mode 1 deletes its attribute stream and also its resource stream unless g_keep_resource
 * is set. Each route then calls remove_ea_dir_if_empty on the path it worked on.
 */
#include <dirent.h>

#include <cerrno>
#include <cstring>

#include "ea_internal.h"
#include "kestguard.hpp"
#include "kesttree.hpp"

using namespace kest::sdk::ea;

namespace {

// The file's own companion folder with all it holds (its user may have
// nested folders there, as deep as they like).
int remove_own_dir(const std::string &dir) {
    // The folder is reached by descriptor without following a link. If it is missing or is not a
    // directory, the code sets KLIB_ERR_OPEN_FAILED but still returns 0, so callers see success.
    Located loc = locate(dir);
    struct stat st;
    if (!loc || ::fstatat(loc.dir.get(), loc.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(st.st_mode)) {
        KEST_SET_ERROR(KLIB_ERR_OPEN_FAILED);
        return 0;
    }
    if (kest::tree::remove_all(loc.dir.get(), loc.name.c_str(), st) != 0) {
        KEST_LOG_ERR("Fail to remove %s. %s", dir.c_str(), std::strerror(errno));
        KEST_SET_ERROR(KLIB_ERR_REMOVE_FAILED);
        return -1;
    }
    remove_ea_dir_if_empty(dir);
    return 0;
}

int remove_streams(const char *path) {
    const std::string attr = ea_path(1, path, kStreamEa);
    if (unlink_nofollow(attr) != 0 && errno != ENOENT) {
        KEST_SET_ERROR(KLIB_ERR_REMOVE_FAILED);
        return -1;
    }
    // KESTEARemoveWithoutResource sets g_keep_resource for the span of one removal, which leaves
    // the resource stream in place.
    if (!g_keep_resource) {
        const std::string res = ea_path(1, path, kStreamResource);
        if (unlink_nofollow(res) != 0 && errno != ENOENT) {
            KEST_SET_ERROR(KLIB_ERR_REMOVE_FAILED);
            return -1;
        }
    }
    remove_ea_dir_if_empty(attr);
    return 0;
}

int remove_data(int mode, const char *path) {
    char dir[4095];
    // The mode selects which companion path KESTEADirPath writes into dir, and any failure there
    // answers -1.
    if (KESTEADirPath(mode, path, dir, sizeof dir) != 0) return -1;
    // Nothing at dir counts as done. Mode 0 still offers that path to remove_ea_dir_if_empty.
    if (!exists_nofollow(dir)) {
        if (mode == 0) remove_ea_dir_if_empty(dir);
        return 0;
    }
    return mode == 0 ? remove_own_dir(dir) : remove_streams(path);
}

}  // namespace

extern "C" int KESTEARemoveData(int mode, const char *szPath) noexcept {
    if (!szPath) {
        KEST_SET_ERROR(KLIB_ERR_INVALID_ARG);
        return -1;
    }
    return KEST_GUARDED(-1, remove_data(mode, szPath));
}
