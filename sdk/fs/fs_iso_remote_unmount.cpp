#include <fcntl.h>
#include <mntent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "fs_internal.h"
#include "kestguard.hpp"
#include "kestrun.hpp"
#include "kesttree.hpp"
#include "kesttree_root.hpp"

using namespace kest::sdk::fs;

namespace {

constexpr int kRemoteMask = 32 | 128 | 256;  // cifs, iso9660, udf
constexpr const char kMountTool[] = "/usr/kest/bin/kestmount";

std::size_t depth(const std::string &p) { return static_cast<std::size_t>(std::count(p.begin(), p.end(), '/')); }

// The mount tool run on the mount point p. A point in a tree others write
// could be re-pointed between the table and the tool, so the tool gets it
// through its folder, held here and found through no link, as
// "/proc/self/fd/N/<name>"; and only while the name is a mount's root,
// which nobody can rename or replace. Else -1 (0x0900), and no tool runs.
int remove_mount(const std::string &p) {
    const kest::tree::At at = kest::tree::open_parent(AT_FDCWD, p);
    if (!at) {
        KEST_SET_ERROR(KLIB_ERR_OPEN_FAILED);
        return -1;
    }
    if (kest::tree::root_only(at.dir.get())) return KLIBCProcExec(kMountTool, "--remove", p.c_str(), nullptr, nullptr);
    struct stat dir, point;
    if (::fstat(at.dir.get(), &dir) != 0 || ::fstatat(at.dir.get(), at.name.c_str(), &point, AT_SYMLINK_NOFOLLOW) != 0 ||
        !S_ISDIR(point.st_mode) || point.st_dev == dir.st_dev) {
        KEST_SET_ERROR(KLIB_ERR_OPEN_FAILED);
        return -1;
    }
    kest::Options o;
    o.inherit_fds = {at.dir.get()};
    o.keep_status = true;
    o.environment.emplace();
    if (const char *path = ::getenv("PATH")) o.environment->push_back(std::string("PATH=") + path);
    const kest::Result r =
        kest::run(kest::Argv{{kMountTool, "--remove", kest::tree::fd_path(at.dir.get()) + "/" + at.name}}, o);
    if (r.exited()) return r.exit_code();
    KEST_SET_ERROR(KLIB_ERR_CHILD_FAILED);
    return -1;
}

int unmount(const char *path, int mask, int recursive) {
    std::string root = path;
    if (root.size() > 4094) {
        KEST_SET_ERROR(KLIB_ERR_OUT_OF_MEMORY);
        return -1;
    }
    if (root.size() > 1 && root.back() == '/') root.pop_back();
    kest::UniqueMntFile f(::setmntent(kMountTable, "r"));
    if (!f) {
        KEST_SET_ERROR(KLIB_ERR_OPEN_FAILED);
        return -1;
    }
    std::vector<std::string> points;
    while (struct mntent *m = ::getmntent(f.get())) {
        if (!(KESTFSGetFSBitByName(m->mnt_type) & mask)) continue;
        const std::string dir = m->mnt_dir;
        if (recursive == 1) {
            if (dir.compare(0, root.size(), root) == 0 && (dir.size() == root.size() || dir[root.size()] == '/'))
                points.push_back(dir);
        } else if (dir == root) {
            points.push_back(dir);
            break;
        }
    }
    f.reset();
    // A mount below another holds it busy: the deepest goes first.
    std::stable_sort(points.begin(), points.end(),
                     [](const std::string &a, const std::string &b) { return depth(a) > depth(b); });
    for (const std::string &p : points) {
        const int ret = remove_mount(p);
        if (ret != 0) {
            if (ret > 0) KEST_SET_ERROR(KLIB_ERR_CHILD_FAILED);
            KEST_LOG_ERR("Fail to umount %s" KEST_ERR_FMT, p.c_str(), KEST_ERR_ARGS);
            return -1;
        }
    }
    return 0;
}

}  // namespace

extern "C" int KESTFSIsoRemoteUnmount(const char *szPath, int fsMask, int recursive) noexcept {
    if (!szPath) {
        KEST_SET_ERROR(KLIB_ERR_INVALID_ARG);
        return -1;
    }
    if (!(fsMask & kRemoteMask)) return 0;
    return KEST_GUARDED(-1, unmount(szPath, fsMask, recursive));
}
