// What the move operations share: which paths they may touch, where a
// destination's temporary copy lives, and the removal of a tree.
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>

#include "kestrewrite.hpp"
#include "kesttree_root.hpp"
#include "kestvolume.h"
#include "share_internal.h"

namespace kest::sdk::share {

std::time_t (*move_clock)(std::time_t *) = std::time;

namespace {

// Logs why and sets KLIB_ERR_INVALID_ARG. Returning false lets each check end with return
// refuse(...).
bool refuse(const char *path, const char *why) {
    KEST_LOG_ERR("Refused path [%s]: %s", path, why);
    KEST_SET_ERROR(KLIB_ERR_INVALID_ARG);
    return false;
}

}  // namespace

// The kernel says so, or (where it cannot) the directory lies on another
// device than its parent.
bool mount_root(const char *dirPath) {
    const std::string dir = dirPath;
    struct statx stx {};
    // A link or a non-directory is never a mount root here. AT_SYMLINK_NOFOLLOW keeps a link from
    // reporting on its target.
    if (::statx(AT_FDCWD, dir.c_str(), AT_SYMLINK_NOFOLLOW, STATX_TYPE, &stx) != 0 || !S_ISDIR(stx.stx_mode))
        return false;
    // The attribute is used only when the mask shows the kernel reports it; otherwise the device
    // comparison below decides.
    if (stx.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) return (stx.stx_attributes & STATX_ATTR_MOUNT_ROOT) != 0;
    struct stat self {}, parent {};
    // For /volume1 the part before the last '/' is empty, and it is compared as /.
    const std::string up = dir.substr(0, dir.rfind('/'));
    return ::lstat(dir.c_str(), &self) == 0 && ::stat(up.empty() ? "/" : up.c_str(), &parent) == 0 &&
           self.st_dev != parent.st_dev;
}

bool move_path_safe(const char *path) {
    if (!path || std::strncmp(path, "/volume", 7) != 0) return refuse(path ? path : "(null)", "not on a volume");
    const std::string p = path;
    // /volume1//x and /volume1/../x are refused. A trailing '/' leaves an empty last component, so
    // /volume1/a/ is refused too.
    for (std::size_t at = 1; at <= p.size();) {
        const std::size_t end = std::min(p.find('/', at), p.size());
        const std::string_view part(p.data() + at, end - at);
        if (part.empty() || part == "." || part == "..") return refuse(path, "empty, . or .. component");
        at = end + 1;
    }
    KEST_VOL_ROOT root{};
    if (KESTVolumeFullPathParse(path, &root) != 0) return refuse(path, "on no volume");
    const std::size_t len = std::strlen(root.szPath);
    // The path must lie strictly below the root. With root /volume1, /volume1 itself fails, as
    // does /volume10/x, since no '/' follows the root's characters; /volume1/a passes.
    if (p.size() <= len + 1 || p.compare(0, len, root.szPath) != 0 || p[len] != '/')
        return refuse(path, "not below its volume root");
    if (!mount_root(root.szPath)) return refuse(path, "volume not mounted");
    // Every existing component below the root but the last is a directory,
    // never a link that could take a removal elsewhere; the last is looked
    // at by each operation with lstat.
    for (std::size_t slash = p.find('/', len + 1); slash != std::string::npos; slash = p.find('/', slash + 1)) {
        struct stat st {};
        const std::string dir = p.substr(0, slash);
        if (::lstat(dir.c_str(), &st) != 0) {
            // A missing component ends the check, since nothing deeper exists to be a link.
            if (errno == ENOENT) break;
            return refuse(path, "parent not examinable");
        }
        if (!S_ISDIR(st.st_mode)) return refuse(path, "parent is a link or no directory");
    }
    return true;
}

// True when the last component is exactly mysql and @database appears anywhere in the path, for
// example /volume1/@database/mysql.
bool move_database_folder(const char *dst) {
    const char *slash = std::strrchr(dst, '/');
    return slash && std::strcmp(slash + 1, "mysql") == 0 && std::strstr(dst, "@database") != nullptr;
}

bool move_dest_safe(const char *dst) {
    // For the database folder the rules are applied to its parent path instead of to the folder's
    // own path.
    if (!move_database_folder(dst)) return move_path_safe(dst);
    const std::string parent(dst, static_cast<std::size_t>(std::strrchr(dst, '/') - dst));
    return move_path_safe(parent.c_str());
}

// True when one path lies inside the other at a component boundary: /v1/a and /v1/a/b nest, /v1/a
// and /v1/ab do not. Equal paths count only with sameCounts.
bool move_paths_nested(const char *a, const char *b, bool sameCounts) {
    const std::size_t la = std::strlen(a), lb = std::strlen(b);
    if (la == lb) return sameCounts && std::strcmp(a, b) == 0;
    const char *shorter = la < lb ? a : b;
    const char *longer = la < lb ? b : a;
    const std::size_t n = std::min(la, lb);
    return std::strncmp(shorter, longer, n) == 0 && longer[n] == '/';
}

// The copy's place is <volume>/@tmp/<base name>: for /volume1/share/docs on volume /volume1 it is
// /volume1/@tmp/docs. A volume or name that does not fit 256 bytes gives nullopt.
std::optional<TmpCopy> move_tmp_copy(const char *dst) {
    char volume[256], name[256];
    if (ShareMoveVolumeOf(dst, volume, sizeof volume) != 0 || ShareMoveBaseName(dst, name, sizeof name) != 0)
        return std::nullopt;
    TmpCopy t;
    t.area = std::string(volume) + "/@tmp";
    t.copy = t.area + "/" + name;
    return t;
}

bool remove_tree(const char *path) { return kest::tree::remove_path(path) == 0; }

// Syncs each path's parent directory so its name change lasts. A failure is logged with errno
// taken from the status, and the loop goes on.
void folder_names_sync(std::initializer_list<const char *> paths) {
    for (const char *path : paths) {
        const kest::RewriteStatus st = kest::sync_parent_dir(path);
        errno = st.err;
        if (!st.ok()) KEST_LOG_ERR("Failed to sync the folder holding [%s], errno=%m", path);
    }
}

// True once the filesystem holding the copy is synced; otherwise it logs with the status's errno
// and returns false.
bool copy_synced(const char *copy) {
    const kest::RewriteStatus st = kest::sync_filesystem(copy);
    if (st.ok()) return true;
    errno = st.err;
    KEST_LOG_ERR("Failed to sync the copy [%s], errno=%m", copy);
    return false;
}

}  // namespace kest::sdk::share
