#include <dirent.h>

#include <cerrno>
#include <cstring>

#include "ea_internal.h"
#include "kestguard.hpp"

using namespace kest::sdk::ea;

namespace {

int remove_own_dir(const std::string &dir) {
    Located loc = locate(dir);
    kest::UniqueFd fd;
    if (loc) fd.reset(::openat(loc.dir.get(), loc.name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd) {
        KEST_SET_ERROR(KLIB_ERR_OPEN_FAILED);
        return 0;
    }
    const int dup = ::fcntl(fd.get(), F_DUPFD_CLOEXEC, 0);
    kest::UniqueDir d(dup >= 0 ? ::fdopendir(dup) : nullptr);
    if (!d) {
        if (dup >= 0) ::close(dup);
        KEST_SET_ERROR(KLIB_ERR_OPEN_FAILED);
        return 0;
    }
    while (struct dirent *e = ::readdir(d.get())) {
        if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
        if (::unlinkat(fd.get(), e->d_name, 0) != 0)
            KEST_LOG_ERR("Fail to remove %s. %s", (dir + "/" + e->d_name).c_str(), std::strerror(errno));
    }
    if (::unlinkat(loc.dir.get(), loc.name.c_str(), AT_REMOVEDIR) != 0) {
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
    if (KESTEADirPath(mode, path, dir, sizeof dir) != 0) return -1;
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
