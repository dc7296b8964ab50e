/*
 * Builds one FS_INFO for each listed path that is currently a mount point, reading /proc/mounts in
 * order without aufs entries. The result array parallels pList: slot i holds item i's info or
 * null, and the return value counts the filled slots. Each mount entry is matched to an item by
 * find_item, measured by statfs, and typed by its table entry or statfs magic. The caller owns the
 * array and every entry.
 */
#include <sys/statfs.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "fs_internal.h"
#include "kestguard.hpp"

using namespace kest::sdk::fs;

namespace {

// Index of the list item equal to path, looked for from `from` onwards and
// round again, or -1.
int find_item(const KLIB_SZ_LIST *list, int from, const char *path) {
    const int n = list->nItem;
    for (int k = 0; k < n; ++k) {
        // Starting at the last hit suits a list ordered like the mount table: with items a, b, c
        // and from=1, the order tried is b, c, a.
        const int i = (from + k) % n;
        if (std::strcmp(list->items[i], path) == 0) return i;
    }
    return -1;
}

void free_all(FS_INFO **slots, int n) {
    for (int i = 0; i < n; ++i) FSInfoFree(slots[i]);
    std::free(slots);
}

int info_get_all(const KLIB_SZ_LIST *pList, FS_INFO ***prgpInfo) {
    if (!pList || !prgpInfo) {
        KEST_LOG_ERR("null input found in FSInfoGetAll()");
        KEST_SET_ERROR(KLIB_ERR_INVALID_ARG);
        return -1;
    }
    MountTable table = open_mount_table();
    if (!table) {
        KEST_LOG_ERR("Failed to open /proc/mounts, errno=%m");
        KEST_SET_ERROR(KLIB_ERR_OPEN_FAILED);
        return -1;
    }
    // Taken before the slots, so that running out of memory here leaks none.
    auto buf = std::make_unique<char[]>(kMountLineMax);
    const int n = pList->nItem;
    // At least one slot is allocated, so an empty list still yields a non-null array and a count
    // of 0.
    auto **slots = static_cast<FS_INFO **>(std::calloc(n > 0 ? n : 1, sizeof(FS_INFO *)));
    if (!slots) {
        KEST_LOG_ERR("Failed to calloc for FS_INFO pointer array");
        KEST_SET_ERROR(KLIB_ERR_OUT_OF_MEMORY);
        return -1;
    }
    struct mntent entry;
    int last = 0;
    int count = 0;
    while (n > 0 && next_mount(table.get(), &entry, buf.get(), kMountLineMax)) {
        const int i = find_item(pList, last, entry.mnt_dir);
        if (i < 0) continue;
        last = i;
        auto *info = static_cast<FS_INFO *>(std::calloc(1, sizeof(FS_INFO)));
        if (!info) {
            KEST_LOG_ERR("Failed to calloc for %s", pList->items[i]);
            KEST_SET_ERROR(KLIB_ERR_OUT_OF_MEMORY);
            // Frees every slot filled so far; the unfilled ones are null from calloc.
            free_all(slots, n);
            return -1;
        }
        std::snprintf(info->szMountPath, sizeof info->szMountPath, "%s", pList->items[i]);
        std::snprintf(info->szDevice, sizeof info->szDevice, "%s", entry.mnt_fsname);
        // Only the option prefix is checked: options starting with ro mark the mount read-only,
        // anything else read-write.
        info->access = starts_with(entry.mnt_opts, "ro") ? KEST_FS_ACCESS_RO : KEST_FS_ACCESS_RW;
        const bool ext4 = std::strcmp(entry.mnt_type, "ext4") == 0;

        struct statfs st;
        if (::statfs(pList->items[i], &st) != 0) {
            KEST_LOG_ERR("Failed to statfs %s", pList->items[i]);
            FSInfoFree(info);
            continue;
        }
        info->ullAvail = static_cast<uint64_t>(st.f_bsize) * st.f_bavail;
        info->ullTotal = static_cast<uint64_t>(st.f_bsize) * st.f_blocks;
        // ext4 comes from the table, since statfs reports magic 0xEF53 for ext2/3/4 alike, which
        // type_of_magic reports as ext3.
        info->fsType = ext4 ? KEST_FS_EXT4 : type_of_magic(static_cast<uint64_t>(st.f_type));
        // A mount with an unclassified magic leaves its slot empty and is not counted.
        if (info->fsType == KEST_FS_UNKNOWN) {
            FSInfoFree(info);
            continue;
        }
        // A path mounted over again: the later entry is the one on top, the
        // one statfs just measured.
        if (slots[i]) {
            FSInfoFree(slots[i]);
            --count;
        }
        slots[i] = info;
        ++count;
    }
    *prgpInfo = slots;
    return count;
}

}  // namespace

extern "C" int FSInfoGetAll(const KLIB_SZ_LIST *pList, FS_INFO ***prgpInfo) noexcept {
    return KEST_GUARDED(-1, info_get_all(pList, prgpInfo));
}
