// Helpers shared by the mounted-file-system operations. Not installed.
#pragma once

#include <mntent.h>
#include <stdio.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

#include "kestcore.h"
#include "kestdiag.hpp"
#include "kestfd.hpp"
#include "kestfs.h"
#include "kestsleep.hpp"
#include "kesttext.hpp"

static_assert(sizeof(FS_INFO) == 536);
static_assert(offsetof(FS_INFO, szDevice) == 256);
static_assert(offsetof(FS_INFO, ullAvail) == 512);
static_assert(offsetof(FS_INFO, ullTotal) == 520);
static_assert(offsetof(FS_INFO, access) == 528);
static_assert(offsetof(FS_INFO, fsType) == 532);

namespace kest::sdk::fs {

inline constexpr const char kMountTable[] = "/proc/mounts";

// The id table, each name in a 10-byte slot.
inline constexpr char kFsNames[KEST_FS_TYPE_COUNT][10] = {
    "reiserfs", "vfat", "ext3", "ext4", "ntfs", "cifs", "hfsplus", "iso9660", "udf"};

// KEST_FS_TYPE of a statfs magic, or KEST_FS_UNKNOWN.
inline int type_of_magic(std::uint64_t magic) {
    switch (magic) {
    case 0xEF53:      // ext2/3/4
    case 0x6969:      // NFS
    case 0x01021994:  // tmpfs
        return KEST_FS_EXT3;
    case 0x4D44:
        return KEST_FS_VFAT;
    case 0x482B:
        return KEST_FS_HFSPLUS;
    case 0x9660:
        return KEST_FS_ISO9660;
    case 0x15013346:
        return KEST_FS_UDF;
    case 0x25521814:  // the appliance kernel's reiserfs
        return KEST_FS_REISERFS;
    case 0x5346544E:  // "NTFS"
    case 0x65735546:  // FUSE (ntfs-3g)
        return KEST_FS_NTFS;
    case 0xFF534D42:
        return KEST_FS_CIFS;
    default:
        return KEST_FS_UNKNOWN;
    }
}

using kest::text::starts_with;

using MountTable = kest::UniqueMntFile;

inline MountTable open_mount_table() { return MountTable(::setmntent(kMountTable, "r")); }

// The next entry of the table that is not of type "aufs", or NULL at the end.
// The strings live in buf.
inline struct mntent *next_mount(FILE *table, struct mntent *entry, char *buf, int size) {
    struct mntent *m;
    while ((m = ::getmntent_r(table, entry, buf, size)) != nullptr) {
        if (std::string_view(m->mnt_type) != "aufs") return m;
    }
    return nullptr;
}

inline constexpr int kMountLineMax = 16384;

}  // namespace kest::sdk::fs
