/*
 * Appends to the caller's list the mount directory of each /proc/mounts entry, aufs excepted, that
 * passes an optional filter. The list must already be allocated, and entries pushed before a
 * failed push stay in it.
 */
#include <memory>

#include "fs_internal.h"
#include "kestguard.hpp"

using namespace kest::sdk::fs;

namespace {

// A null filter selects every entry; szPrefix is a plain string prefix, so /volume1 also selects
// /volume10.
bool selected(const KEST_FS_PATH_FILTER *filter, const struct mntent &m) {
    if (!filter) return true;
    if (filter->szPrefix && !starts_with(m.mnt_dir, filter->szPrefix)) return false;
    // An access of 0 skips the access test; otherwise an entry passes if its options start with a
    // requested rw or ro.
    if (filter->access == 0) return true;
    return ((filter->access & KEST_FS_FILTER_RW) && starts_with(m.mnt_opts, "rw")) ||
           ((filter->access & KEST_FS_FILTER_RO) && starts_with(m.mnt_opts, "ro"));
}

int path_enum(const KEST_FS_PATH_FILTER *pFilter, KLIB_SZ_LIST **pList) {
    if (!pList || !*pList) {
        KEST_LOG_ERR("bad parameter");
        KEST_SET_ERROR(KLIB_ERR_INVALID_ARG);
        return -1;
    }
    MountTable table = open_mount_table();
    if (!table) {
        KEST_LOG_ERR("Failed to open /proc/mounts, errno=%m");
        KEST_SET_ERROR(KLIB_ERR_OPEN_FAILED);
        return -1;
    }
    auto buf = std::make_unique<char[]>(kMountLineMax);
    struct mntent entry;
    while (next_mount(table.get(), &entry, buf.get(), kMountLineMax)) {
        if (selected(pFilter, entry) && KLIBCSzListPush(pList, entry.mnt_dir) < 0) return -1;
    }
    return 0;
}

}  // namespace

extern "C" int KESTFSPathEnum(const KEST_FS_PATH_FILTER *pFilter, KLIB_SZ_LIST **pList) noexcept {
    return KEST_GUARDED(-1, path_enum(pFilter, pList));
}
