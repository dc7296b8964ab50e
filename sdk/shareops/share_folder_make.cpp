#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "kestrun.hpp"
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

int share_folder_make(const char *path, mode_t mode) {
    if (!below_mounted_volume(path)) {
        KEST_LOG_ERR("Refused to make share folder [%s]: not a plain path below a mounted volume", path);
        KEST_SET_ERROR(KLIB_ERR_BAD_DEVICE_NAME);
        return -1;
    }
    struct stat st {};
    if (::lstat(path, &st) == 0) kest::run(kest::Argv{{"/bin/rm", "-Rf", path}});
    if (::mkdir(path, mode) != 0) {
        KEST_LOG_ERR("Failed to mkdir , path=%s\n", path);
        KEST_SET_ERROR(KLIB_ERR_WRITE_FAILED);
        return -1;
    }
    folder_names_sync({path});
    return 0;
}

void db_cache_invalidate(KEST_SHARE_DB *db) {
    if (db && db->pDb) KLIBCBdbConfSyncTimeSet(db->pDb, -1);
}

}  // namespace kest::sdk::share
