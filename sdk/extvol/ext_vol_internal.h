// What the external-disk volume operations share. Not installed.
#pragma once

#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "kestcore.h"
#include "kestdiag.hpp"
#include "kestvolume.h"

static_assert(sizeof(KEST_EXT_VOL_INFO) == 536);

namespace kest::sdk::volume::ext {

// The names one kind of external disk uses.
struct Words {
    const char *share;    // "usbshare"
    const char *backup;   // "usbbackup"
    const char *guidTab;  // device name -> the disk's guid
    const char *root;     // "/volumeUSB"
};
inline constexpr Words kUsbWords{"usbshare", "usbbackup", "/tmp/usbguidtab", "/volumeUSB"};
inline constexpr Words kSataWords{"satashare", "satabackup", "/tmp/esataguidtab", "/volumeSATA"};

// One line of /proc/mounts.
struct Mount {
    std::string source, point, type, options;
};

// The six-field lines of /proc/mounts but aufs ones. 0, or the errno of the
// failed read.
int mount_lines(std::vector<Mount> &out);

// mount_lines for the whole-disk readers: a failed read is logged in their
// form under their public name fn and sets 0x0200 or 0x0900. false then.
bool whole_disk_mount_lines(std::vector<Mount> &out, const char *fn);

// Copies v into a string field, cut to fit.
template <std::size_t N>
void put(char (&field)[N], std::string_view v) {
    const std::size_t n = v.size() < N - 1 ? v.size() : N - 1;
    if (n != 0) std::memcpy(field, v.data(), n);
    field[n] = '\0';
}

// The mount's type as shown: ntfs-3g mounts are "fuseblk".
inline std::string_view shown_fs_type(std::string_view type) { return type == "fuseblk" ? "ntfs" : type; }

// Total and used MiB of a mounted volume, each rounded up; a statfs
// failure gives status 2 and sizes 0.
void sizes(const char *point, KEST_EXT_VOL_INFO &info);

// The whole number right after the root prefix in a mount point
// (/volumeUSB12/usbshare: 12), or -1.
int volume_number(std::string_view point, std::string_view root);

// The share that the share-rights map keeps for this disk's mount, when the
// guid table knows the disk: key "<guid>|<text after the mount point's last
// '-'>" (or "<guid>|"). True when the map built a record.
bool map_share(const Words &w, const char *dev, const std::string &point, std::string &name, std::string &path);

// What follows /dev/<name> in a mount source: nothing is the whole disk
// (-1), a number its partition, anything else another disk's (-2): sdq's
// node begins sdqa's.
int partition_after(std::string_view rest);

// The first mount of the disk (its source begins with /dev/<dev>, which it
// names whole or a partition of), or null.
const Mount *first_mount(const std::vector<Mount> &mounts, const char *dev);

// What a whole-disk reader fills from the disk's first mount: mount point,
// fs type, status 1 for "corrupt", sizes; the share path is the mount point
// until a share rule says otherwise.
void whole_disk_mount(const Mount &m, KEST_EXT_VOL_INFO &info);

// The fallback share rules of a whole disk: text from the share word on
// (with the volume number when the word stands alone), text from the backup
// word on, else the share word (backup word on a backup disk) with the
// volume number, its path <mount point>/<word>.
void whole_disk_share(const Words &w, const char *dev, const Mount &m, KEST_EXT_VOL_INFO &info);

// A device name that may be joined to /dev/: no '/', not "." or "..".
bool plain_device_name(const char *dev);

}  // namespace kest::sdk::volume::ext
