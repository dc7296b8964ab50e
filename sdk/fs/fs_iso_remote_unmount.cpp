#include <mntent.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "fs_internal.h"
#include "kestguard.hpp"

using namespace kest::sdk::fs;

namespace {

constexpr int kRemoteMask = 32 | 128 | 256;  // cifs, iso9660, udf
constexpr const char kMountTool[] = "/usr/kest/bin/kestmount";

std::size_t depth(const std::string &p) { return static_cast<std::size_t>(std::count(p.begin(), p.end(), '/')); }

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
        const int ret = KLIBCProcExec(kMountTool, "--remove", p.c_str(), nullptr, nullptr);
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
