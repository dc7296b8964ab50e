// One external disk with its mounted partitions, as the volume list needs it.
#include <errno.h>
#include <syslog.h>

#include <algorithm>
#include <cstdio>
#include <string>

#include "ext_vol_internal.h"
#include "kestdisk.h"
#include "kestextvol.h"
#include "kestguard.hpp"
#include "kestusb.h"

namespace {

using namespace kest::sdk::volume::ext;

// The file systems a backup disk's id names.
constexpr const char *kBackupFsNames[] = {"reiserfs", "vfat", "ext3", "ext4", "ntfs"};

// The partition a mount source names on this disk: the number after
// /dev/<name> (-1: the whole disk); -2 when the source is another device's.
int partition_of(const std::string &source, const std::string &node) {
    // The node may appear anywhere in the source: /dev/sdb1 with node /dev/sdb gives 1, /dev/sdc1
    // gives -2.
    const std::size_t at = source.find(node);
    if (at == std::string::npos) return -2;
    return partition_after(std::string_view(source).substr(at + node.size()));
}

struct Disk {
    const char *dev;
    const Words &w;
    bool usb;
    bool cardReader;
    // -1 is unknown, then 1 or 0 once backup() has read the sector, so the sector is read at most
    // once per Disk.
    int backupState = -1;  // unknown until asked

    bool backup() {
        if (backupState < 0) {
            unsigned char sector[512];
            backupState = KESTUSBBkpIsDevBkpDisk(dev, sector, nullptr) == 0 ? 1 : 0;
        }
        return backupState == 1;
    }
};

// The share name and path of one mount by the share rules.
void share_of(Disk &d, const Mount &m, int partition, int number, KEST_EXT_DISK_PARTS *p, KEST_EXT_VOL_INFO &v) {
    std::string name, path;
    // A share from the share-rights map overrides every naming rule below.
    if (map_share(d.w, d.dev, m.point, name, path)) {
        put(v.szShareName, name);
        put(v.szSharePath, path);
        return;
    }
    const std::size_t shareAt = m.point.find(d.w.share);
    const std::size_t backupAt = m.point.find(d.w.backup);
    if (shareAt != std::string::npos) {
        if (d.cardReader) {
            // A card reader's share is sdshare1, or sdshare1-2 for partition 2, whatever the mount
            // point says.
            name = partition >= 0 ? "sdshare1-" + std::to_string(partition) : "sdshare1";
        } else {
            name = m.point.substr(shareAt);
            // A bare share word gets the disk's number.
            if (d.usb && name == d.w.share) {
                // The disk's postfix number is preferred; without it the volume number from the
                // mount point is used.
                const int n = number >= 0 ? number : volume_number(m.point, d.w.root);
                if (n >= 0) name += std::to_string(n);
            }
        }
        path = m.point;
    } else if (backupAt != std::string::npos) {
        name = m.point.substr(backupAt);
        path = m.point;
    } else {
        const int n = volume_number(m.point, d.w.root);
        const std::string suffix = n >= 0 ? std::to_string(n) : "";
        // Only a mount point with neither word reaches the backup check: a plain disk gives, for
        // example, satashare2 with path /volumeSATA2/satashare, while a backup disk gets the bare
        // backup word and marks the whole record as backup.
        if (!d.backup()) {
            name = d.w.share + suffix;
            path = m.point + "/" + d.w.share;
        } else {
            name = d.w.backup;
            path = m.point + "/" + d.w.backup;
            p->backup = 1;
        }
    }
    put(v.szShareName, name);
    put(v.szSharePath, path);
}

int parts_info_get_by_dev(const char *szDev, KEST_EXT_DISK_PARTS *pParts, int mode) {
    if (szDev == nullptr || pParts == nullptr || !plain_device_name(szDev)) {
        KEST_SET_ERROR(KLIB_ERR_INVALID_ARG);
        return -1;
    }
    // Any mode other than 1 is read as eSATA.
    const bool usb = mode == 1;
    Disk d{szDev, usb ? kUsbWords : kSataWords, usb, KESTDevIsCardReader(szDev) == 1};
    // Cleared only after the arguments pass; a later -1 leaves the fields filled so far.
    std::memset(pParts, 0, sizeof *pParts);
    pParts->number = -1;
    const std::string node = std::string("/dev/") + szDev;

    if (usb) {
        uint64_t sizeMiB = 0;
        if (KESTDiskUSBGetInfo(szDev, &sizeMiB) != 0) pParts->status = KEST_EXT_VOL_ERROR;
    }
    unsigned char sector[512];
    // Read failures set status error, but the disk is still described.
    if (KESTReadOneSectorFromDev(szDev, 0, sector) != 0) pParts->status = KEST_EXT_VOL_ERROR;

    const char *word = d.cardReader ? "SD Card " : usb ? "USB Disk " : "External SATA Disk";
    int number = -1;
    if (KESTDiskDevGetPostfixNumber(szDev, &number, usb ? 4 : 2) == 0 && number >= 0) {
        pParts->number = number;
        // The description is the word and number, for example USB Disk 3; a card reader always
        // shows 1.
        std::snprintf(pParts->szDescription, sizeof pParts->szDescription, "%s%d", word, d.cardReader ? 1 : number);
    } else {
        KEST_LOG_ERR("Dev:%s cannot find PostfixNumber.", szDev);
        put(pParts->szDescription, word);
        // Without a postfix number the description is the bare word and the status is error, but
        // reading continues.
        pParts->status = KEST_EXT_VOL_ERROR;
    }
    const int shownNumber = d.cardReader ? 1 : number;

    std::vector<Mount> mounts;
    if (const int err = mount_lines(mounts); err != 0) {
        if (err == ENOMEM) {
            KEST_SET_ERROR(KLIB_ERR_OUT_OF_MEMORY);
        } else {
            KEST_LOG_ERR("Failed to open %s. (errno = %d)", "/proc/mounts", err);
            KEST_SET_ERROR(KLIB_ERR_OPEN_FAILED);
        }
        return -1;
    }
    for (const Mount &m : mounts) {
        // Mounts beyond KEST_EXT_DISK_MAX_PARTS are dropped without notice.
        if (pParts->count >= KEST_EXT_DISK_MAX_PARTS) break;
        const int partition = partition_of(m.source, node);
        if (partition == -2) continue;
        // Another mount of a partition already recorded (a bind mount) adds
        // nothing.
        const bool seen = std::any_of(pParts->rgPart, pParts->rgPart + pParts->count,
                                      [&](const KEST_EXT_DISK_PART &e) { return e.partition == partition; });
        if (seen) continue;
        // The entry is the next free slot; count is raised only after it is filled.
        KEST_EXT_DISK_PART &e = pParts->rgPart[pParts->count];
        e.partition = partition;
        KEST_EXT_VOL_INFO &v = e.info;
        put(v.szMountPoint, m.point);
        put(v.szFsType, shown_fs_type(m.type));
        share_of(d, m, partition, number, pParts, v);
        char description[64];
        const std::string num = shownNumber >= 0 ? std::to_string(shownNumber) : "";
        if (partition >= 0) {
            // For example USB Disk 3 Partition 1, or USB Disk 3 for a whole-disk mount.
            std::snprintf(description, sizeof description, "%s%s Partition %d", word, num.c_str(), partition);
        } else {
            std::snprintf(description, sizeof description, "%s%s", word, num.c_str());
        }
        put(v.szDescription, description);
        sizes(m.point.c_str(), v);
        // Corrupt is set after sizes, so it overrides an error status from statfs.
        if (m.options.find("corrupt") != std::string::npos) v.status = KEST_EXT_VOL_CORRUPT;
        e.valid = 1;
        ++pParts->count;
    }
    for (int i = 0; i < pParts->count; ++i) pParts->rgShareIndex[i] = i;
    // rgShareIndex orders entries by share name without moving them; stable_sort keeps mount order
    // among equal names, so names b and a give indices 1 and 0.
    std::stable_sort(pParts->rgShareIndex, pParts->rgShareIndex + pParts->count, [&](int a, int b) {
        return std::strcmp(pParts->rgPart[a].info.szShareName, pParts->rgPart[b].info.szShareName) < 0;
    });

    // A disk with no mounted entries may be a backup disk; its fs id, 0 to 4, picks a name from
    // kBackupFsNames.
    if (pParts->count == 0) {
        int fsId = -1;
        unsigned char buf[512];
        if (KESTUSBBkpIsDevBkpDisk(szDev, buf, &fsId) == 0) {
            pParts->backup = 1;
            if (fsId >= 0 && fsId < 5) put(pParts->szFsTypeName, kBackupFsNames[fsId]);
        }
    }

    uint64_t sectors = 0;
    if (KESTDiskSizeGet(node.c_str(), &sectors) == 1) {
        // Dividing by 2048 turns 512-byte sectors into MiB: 4,194,304 sectors give 2048 MiB. A
        // failed size read is only logged, leaving 0 and returning success.
        pParts->ullTotalMiB = sectors / 2048;
    } else {
        KEST_LOG_ERR("failed to get disk '%s' size", szDev);
    }
    return 0;
}

}  // namespace

extern "C" KLIB_API int KESTVolumePartsInfoGetByDev(const char *szDev, KEST_EXT_DISK_PARTS *pParts, int mode) noexcept {
    return KEST_GUARDED(-1, parts_info_get_by_dev(szDev, pParts, mode));
}
