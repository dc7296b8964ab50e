/*
 * Finds the device behind a path. A /dev/ path is copied as it is; otherwise realpath resolves the
 * path, and the first /proc/mounts entry under /volume that holds it supplies the device name, cut
 * to fit cbDev. With no such mount it returns -1 and sets KLIB_ERR_NOT_AVAILABLE.
 */
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "fs_internal.h"
#include "kestguard.hpp"

using namespace kest::sdk::fs;

namespace {

// mnt is path itself or one of its ancestors, whole components compared, so
// that /volume1 never holds /volume10/x.
bool holds(const char *mnt, const char *path) {
    const std::size_t len = std::strlen(mnt);
    return std::strncmp(path, mnt, len) == 0 && (path[len] == '\0' || path[len] == '/');
}

int vol_path_to_dev_path(const char *szPath, char *szDev, int cbDev) {
    KEST_CHECK_PTR(szPath, -1);
    KEST_CHECK_PTR(szDev, -1);
    KEST_CHECK_ARG(0 < cbDev, -1);
    if (starts_with(szPath, "/dev/")) {
        std::snprintf(szDev, static_cast<std::size_t>(cbDev), "%s", szPath);
        return 0;
    }
    char resolved[PATH_MAX];
    if (!::realpath(szPath, resolved)) {
        KEST_SET_ERROR(KLIB_ERR_CHILD_FAILED);
        return -1;
    }
    MountTable table = open_mount_table();
    if (!table) {
        KEST_SET_ERROR(KLIB_ERR_OPEN_FAILED);
        return -1;
    }
    auto buf = std::make_unique<char[]>(kMountLineMax);
    struct mntent entry;
    while (next_mount(table.get(), &entry, buf.get(), kMountLineMax)) {
        // The first holding entry wins: if /volume1 is listed before /volume1/usb, it answers for
        // /volume1/usb/x.
        if (starts_with(entry.mnt_dir, "/volume") && holds(entry.mnt_dir, resolved)) {
            std::snprintf(szDev, static_cast<std::size_t>(cbDev), "%s", entry.mnt_fsname);
            return 0;
        }
    }
    KEST_SET_ERROR(KLIB_ERR_NOT_AVAILABLE);
    return -1;
}

}  // namespace

extern "C" int KESTFSVolPathToDevPath(const char *szPath, char *szDev, int cbDev) noexcept {
    return KEST_GUARDED(-1, vol_path_to_dev_path(szPath, szDev, cbDev));
}
