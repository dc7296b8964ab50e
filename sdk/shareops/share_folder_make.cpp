#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "kesttree.hpp"
#include "kesttree_root.hpp"
#include "share_change_internal.h"
#include "share_internal.h"

namespace kest::sdk::share {

bool below_mounted_volume(const char *path) {
    char root[64];
    if (!path || KESTShareVolPathGet(path, root, sizeof root) != 0) return false;
    const std::string p(path), r(root);
    if (p.size() <= r.size() + 1 || p.compare(0, r.size(), r) != 0 || p[r.size()] != '/' || p.back() == '/')
        return false;
    // The root must be the mount itself, not a folder of the system disk.
    struct stat rs {}, ps {};
    const std::string parent = r.substr(0, r.rfind('/'));
    if (::lstat(root, &rs) != 0 || !S_ISDIR(rs.st_mode) || ::lstat(parent.empty() ? "/" : parent.c_str(), &ps) != 0 ||
        rs.st_dev == ps.st_dev)
        return false;
    // Every component below it, the last one too, is what it says.
    for (std::size_t at = r.size() + 1; at <= p.size(); ++at) {
        if (at != p.size() && p[at] != '/') continue;
        struct stat st {};
        if (::lstat(p.substr(0, at).c_str(), &st) != 0) return errno == ENOENT && at == p.size();
        if (S_ISLNK(st.st_mode)) return false;
        if (at != p.size() && !S_ISDIR(st.st_mode)) return false;
    }
    return true;
}

int share_folder_make(const char *path, mode_t mode, kest::UniqueFd *made) {
    if (!below_mounted_volume(path)) {
        KEST_LOG_ERR("Refused to make share folder [%s]: not a plain path below a mounted volume", path);
        KEST_SET_ERROR(KLIB_ERR_BAD_DEVICE_NAME);
        return -1;
    }
    struct stat st {};
    (void)kest::tree::remove_path(path);
    // Made and taken from the parent held, never through a link: the
    // descriptor is the folder made, whatever its name leads to later.
    const kest::tree::At at = kest::tree::open_parent(AT_FDCWD, path);
    kest::UniqueFd fd;
    if (at && ::mkdirat(at.dir.get(), at.name.c_str(), mode) == 0)
        fd.reset(::openat(at.dir.get(), at.name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd || ::fstat(fd.get(), &st) != 0 || st.st_uid != ::geteuid()) {
        KEST_LOG_ERR("Failed to mkdir , path=%s\n", path);
        KEST_SET_ERROR(KLIB_ERR_WRITE_FAILED);
        return -1;
    }
    folder_names_sync({path});
    if (made) *made = std::move(fd);
    return 0;
}

void db_cache_invalidate(KEST_SHARE_DB *db) {
    if (db && db->pDb) KLIBCBdbConfSyncTimeSet(db->pDb, -1);
}

}  // namespace kest::sdk::share
