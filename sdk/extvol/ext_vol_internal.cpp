/*
 * Shared helpers for the external-disk readers: mount_lines copies /proc/mounts into Mount
 * records, first_mount picks a disk's first mount from them, and whole_disk_mount, sizes and the
 * share rules fill a KEST_EXT_VOL_INFO from it. whole_disk_mount sets the share path to the mount
 * point, so it runs before whole_disk_share, which may replace that path.
 */
#include "ext_vol_internal.h"

#include <errno.h>
#include <sys/statfs.h>

#include <algorithm>

#include "kestcoreptr.hpp"
#include "kestshare.h"
#include "kestusb.h"

namespace kest::sdk::volume::ext {

int mount_lines(std::vector<Mount> &out) {
    out.clear();
    kest::ListPtr lines(KLIBCSzListAlloc(4096));
    if (!lines) return ENOMEM;
    // errno is cleared before the read and saved right after it, so a stale or later value is not
    // reported; a failed read with errno 0 becomes EIO.
    errno = 0;
    const int rc = KLIBCFileReadLines("/proc/mounts", kest::inout(lines));
    const int err = errno;
    if (rc != 0) return err != 0 ? err : EIO;
    for (int i = 0; i < lines->nItem; ++i) {
        KLIB_SZ_LIST *fields = KLIBCSzListAlloc(512);
        // Returning here leaves out holding the lines parsed so far.
        if (fields == nullptr) return ENOMEM;
        const int rc = KLIBCStrTok(KLIBCSzListGet(lines.get(), i), " \t\n", &fields);
        // Only lines of exactly six fields are kept and aufs mounts are dropped; the last two
        // fields are not stored.
        if (rc >= 0 && fields->nItem == 6 && std::strcmp(KLIBCSzListGet(fields, 2), "aufs") != 0) {
            out.push_back(Mount{KLIBCSzListGet(fields, 0), KLIBCSzListGet(fields, 1), KLIBCSzListGet(fields, 2),
                                KLIBCSzListGet(fields, 3)});
        }
        KLIBCSzListFree(fields);
    }
    return 0;
}

bool whole_disk_mount_lines(std::vector<Mount> &out, const char *fn) {
    const int err = mount_lines(out);
    if (err == 0) return true;
    if (err == ENOMEM) {
        KEST_SET_ERROR(KLIB_ERR_OUT_OF_MEMORY);
    } else {
        KEST_LOG_FN_COLON(LOG_ERR, fn, "Failed to open %s. (errno = %d)\n", "/proc/mounts", err);
        KEST_SET_ERROR(KLIB_ERR_OPEN_FAILED);
    }
    return false;
}

void sizes(const char *point, KEST_EXT_VOL_INFO &info) {
    struct statfs64 st {};
    if (::statfs64(point, &st) != 0) {
        info.status = KEST_EXT_VOL_ERROR;
        info.ullTotalMiB = info.ullUsedMiB = 0;
        return;
    }
    // Bytes are counted in 128 bits so block size times block count cannot overflow, then rounded
    // up: 300 blocks of 4096 bytes are 1,228,800 bytes, which gives 2 MiB.
    constexpr unsigned __int128 kMiB = 1u << 20;
    auto mib = [&](unsigned long long blocks) {
        const unsigned __int128 bytes = static_cast<unsigned __int128>(st.f_bsize) * blocks;
        return static_cast<uint64_t>((bytes + kMiB - 1) / kMiB);
    };
    info.ullTotalMiB = mib(st.f_blocks);
    const uint64_t avail = mib(st.f_bavail);
    // Used is total minus available, each rounded up on its own, and is clamped to 0 when
    // available is not smaller.
    info.ullUsedMiB = info.ullTotalMiB > avail ? info.ullTotalMiB - avail : 0;
}

int volume_number(std::string_view point, std::string_view root) {
    if (!point.starts_with(root)) return -1;
    point.remove_prefix(root.size());
    long n = 0;
    std::size_t digits = 0;
    // At most nine digits are read, so n stays below 10^9 and fits an int: /volumeUSB12/usbshare
    // with root /volumeUSB gives 12, /volumeUSBx gives -1.
    while (digits < point.size() && digits < 9 && point[digits] >= '0' && point[digits] <= '9') {
        n = n * 10 + (point[digits] - '0');
        ++digits;
    }
    return digits == 0 ? -1 : static_cast<int>(n);
}

bool map_share(const Words &w, const char *dev, const std::string &point, std::string &name, std::string &path) {
    char guid[256] = {};
    // A device missing from the guid table, or with an empty guid, has no mapped share.
    if (KLIBCFileGetKeyValue(w.guidTab, dev, guid, sizeof guid, 0) <= 0 || guid[0] == '\0') return false;
    const std::size_t dash = point.rfind('-');
    // Mount point /volumeUSB1/usbshare1-2 gives the key suffix 2; a point without '-' gives a key
    // that ends in '|'.
    const std::string key = std::string(guid) + "|" + (dash == std::string::npos ? "" : point.substr(dash + 1));
    KESTSHARE *share = nullptr;
    const int rc = KESTShareMapGet(key.c_str(), &share);
    const bool found = rc >= 1 && share != nullptr;
    if (found) {
        name = share->szName ? share->szName : "";
        path = share->szPath ? share->szPath : "";
    }
    KESTShareFree(share);
    return found;
}

int partition_after(std::string_view rest) {
    if (rest.empty()) return -1;
    // More than six characters or any non-digit means a device whose name extends this one; six
    // digits keep stoi within int.
    if (rest.size() > 6 || !std::all_of(rest.begin(), rest.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return -2;
    return std::stoi(std::string(rest));
}

const Mount *first_mount(const std::vector<Mount> &mounts, const char *dev) {
    const std::string node = std::string("/dev/") + dev;
    for (const Mount &m : mounts) {
        // With dev sdq, /dev/sdqa1 leaves a1 and is skipped, while /dev/sdq and /dev/sdq1 match;
        // the result points into mounts and stays valid only while that vector is unchanged.
        if (m.source.starts_with(node) && partition_after(std::string_view(m.source).substr(node.size())) != -2)
            return &m;
    }
    return nullptr;
}

void whole_disk_mount(const Mount &m, KEST_EXT_VOL_INFO &info) {
    put(info.szMountPoint, m.point);
    put(info.szSharePath, m.point);
    put(info.szFsType, shown_fs_type(m.type));
    sizes(m.point.c_str(), info);
    // Corrupt is set after sizes, so it replaces the error status a failed statfs left.
    if (m.options.find("corrupt") != std::string::npos) info.status = KEST_EXT_VOL_CORRUPT;
}

void whole_disk_share(const Words &w, const char *dev, const Mount &m, KEST_EXT_VOL_INFO &info) {
    const int n = volume_number(m.point, w.root);
    const std::string number = n >= 0 ? std::to_string(n) : "";
    if (const std::size_t at = m.point.find(w.share); at != std::string::npos) {
        std::string name = m.point.substr(at);
        // A bare share word takes the volume number: /volumeUSB3/usbshare gives usbshare3, and the
        // share path stays the mount point.
        if (name == w.share) name += number;
        put(info.szShareName, name);
        return;
    }
    if (const std::size_t at = m.point.find(w.backup); at != std::string::npos) {
        put(info.szShareName, m.point.substr(at));
        return;
    }
    unsigned char sector[512];
    // The disk's sector is read only when neither word is in the mount point; the backup word
    // takes no number.
    const bool backup = KESTUSBBkpIsDevBkpDisk(dev, sector, nullptr) == 0;
    const char *word = backup ? w.backup : w.share;
    put(info.szShareName, backup ? std::string(word) : word + number);
    put(info.szSharePath, m.point + "/" + word);
}

bool plain_device_name(const char *dev) {
    return dev != nullptr && dev[0] != '\0' && std::strchr(dev, '/') == nullptr && std::strcmp(dev, ".") != 0 &&
           std::strcmp(dev, "..") != 0;
}

}  // namespace kest::sdk::volume::ext
