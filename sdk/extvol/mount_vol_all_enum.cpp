/*
 * Builds the list of mounted volumes: internal volumes first, then each USB and eSATA disk pushes
 * its nodes onto the front of the same VolList. For each disk the whole-disk record decides
 * whether it is read at all, backup disks are passed over, and the partition record either hands
 * its partitions to KESTMountVolPartsPush or, when it has none, whole_disk_node measures the
 * whole-disk mount. Each disk reports a Next value, so a failure or a firstOnly find ends only
 * that disk's step.
 */
#include <cstdlib>
#include <cstring>
#include <memory>

#include "kestcoreptr.hpp"
#include "kestdisk.h"
#include "kestextvol.h"
#include "kestfs.h"
#include "kesthw.h"
#include "kestusb.h"
#include "volume_internal.h"

using namespace kest::sdk::volume;

namespace {

struct FsFree {
    void operator()(FS_INFO *p) const { FSInfoFree(p); }
};
using FsPtr = std::unique_ptr<FS_INFO, FsFree>;
struct CFree {
    void operator()(void *p) const { std::free(p); }
};
using PartsPtr = std::unique_ptr<KEST_EXT_DISK_PARTS, CFree>;

// What a step does after one disk.
enum class Next { Disk, EndStep };

bool is_backup_disk(const char *dev) {
    unsigned char sector[512];
    int fsId = -1;
    // The sector buffer and fs id are scratch for the check; only its 0 result is used.
    return KESTUSBBkpIsDevBkpDisk(dev, sector, &fsId) == 0;
}

// The record of a disk's partitions; the record is large, so it lives on
// the heap.
PartsPtr parts_of(const char *dev, int mode) {
    PartsPtr parts(static_cast<KEST_EXT_DISK_PARTS *>(std::calloc(1, sizeof(KEST_EXT_DISK_PARTS))));
    if (!parts) {
        KEST_SET_ERROR(KLIB_ERR_OUT_OF_MEMORY);
        return nullptr;
    }
    // On failure the reader's error state stays set and the new record is freed by the pointer.
    if (KESTVolumePartsInfoGetByDev(dev, parts.get(), mode) != 0) return nullptr;
    return parts;
}

// The measured node of a whole disk mounted without partitions: nothing
// when the mount point is not mounted, -1 on a failure that ends the step.
// The partition record holds a whole-disk mount too (partition -1), so this
// runs only when the mount table changed between the two readers' reads.
int whole_disk_node(const char *dev, const KEST_EXT_VOL_INFO &vol, int type, bool writable, VolList &list,
                    bool *pushed) {
    *pushed = false;
    FS_INFO *raw = nullptr;
    const int rc = FSInfoGet(vol.szMountPoint, &raw);
    // Ownership is taken before rc is checked, so the fs info is freed on every return.
    const FsPtr fs(raw);
    if (rc < 0) {
        KEST_LOG_ERR("Failed to FSInfoGet (%s)", vol.szMountPoint);
        return -1;
    }
    // A result of 0 means the mount point is not mounted: no node and no failure.
    if (rc == 0 || !fs) return 0;
    int number = 0;
    if (type == KEST_VOL_TYPE_USB) {
        KEST_VOL_PATH parsed{};
        if (KESTVolumePathParse(vol.szMountPoint, &parsed) != 1) {
            KEST_LOG_ERR("Failed to check volume type: path = %s, errno=0x%X\n", vol.szMountPoint,
                         static_cast<unsigned>(KLIBCErrorGet()));
            return -1;
        }
        // Only USB nodes carry the number parsed from the mount point; eSATA nodes keep 0.
        number = parsed.number;
    }
    KESTVOLINFOLIST *node = KEST_VOL_NODE_ALLOC();
    if (!node) {
        if (type == KEST_VOL_TYPE_USB)
            KEST_LOG_ERR("Failed to malloc KESTVOLINFOLIST (%zd)", sizeof(KESTVOLINFOLIST));
        else
            KEST_LOG_ERR("Failed to malloc KESTVOLINFOLIST");
        return -1;
    }
    push_front(list, node);
    node->number = number;
    node->type = type;
    node->fsType = fs->fsType;
    put_field(node->szDevice, dev);
    put_field(node->szPath, vol.szMountPoint);
    node->fsInfoValid = 1;
    // MiB are shifted to bytes: 100 MiB total with 30 used gives free 70 << 20 = 73,400,320 bytes;
    // used at or above total gives free 0.
    node->ullTotal = vol.ullTotalMiB << 20;
    node->ullFree = vol.ullTotalMiB > vol.ullUsedMiB ? (vol.ullTotalMiB - vol.ullUsedMiB) << 20 : 0;
    node->writable = writable && fs->access != KEST_FS_ACCESS_RO ? 1 : 0;
    *pushed = true;
    return 0;
}

// A disk with partition entries: one node per mounted partition; with
// firstOnly, or after a failing entry, the step ends there.
Next push_parts(const KEST_EXT_DISK_PARTS &parts, const char *dev, int firstOnly, VolList &list) {
    // The C call may prepend nodes, so it gets the raw head and the list takes the head back
    // whatever the result.
    KESTVOLINFOLIST *head = list.release();
    const int rc = KESTMountVolPartsPush(&parts, dev, firstOnly, &head);
    list.reset(head);
    // With firstOnly the step ends after this disk even when it pushed nothing.
    return rc < 0 || firstOnly ? Next::EndStep : Next::Disk;
}

Next usb_disk(const char *dev, int firstOnly, VolList &list) {
    KEST_USB_DEV_INFO info;
    // A disk the USB layer cannot describe is skipped, while a failed volume read ends the whole
    // USB step.
    if (KESTUSBDevGetInfo(dev, &info) != 0) return Next::Disk;
    KEST_EXT_VOL_INFO vol;
    if (KESTDiskUSBDevGetVolInfo(dev, &vol) != 0) {
        KEST_LOG_ERR("Failed to get USB volume info.");
        return Next::EndStep;
    }
    if (is_backup_disk(dev)) return Next::Disk;
    const PartsPtr parts = parts_of(dev, 1);
    if (!parts) return Next::Disk;
    if (parts->count > 0) return push_parts(*parts, dev, firstOnly, list);
    uint64_t sizeMiB = 0;
    // A whole-disk mount is writable only when the disk size can be read, it is not marked corrupt
    // and the disk reports ready.
    const bool writable = KESTDiskUSBGetInfo(dev, &sizeMiB) == 0 && vol.status != KEST_EXT_VOL_CORRUPT &&
                          KESTUSBDiskIsReady(dev) == 1;
    bool pushed = false;
    if (whole_disk_node(dev, vol, KEST_VOL_TYPE_USB, writable, list, &pushed) != 0) return Next::EndStep;
    return pushed && firstOnly ? Next::EndStep : Next::Disk;
}

void usb_step(int firstOnly, VolList &list) {
    int needed = 0;
    // The first call passes no buffer to learn the size needed in bytes; the second fills a buffer
    // of that size.
    const int n = KESTUSBDevEnum(KEST_USB_KIND_DISK, nullptr, 0, &needed);
    if (n < 0) {
        KEST_LOG_ERR("Failed to enum USB device.");
        return;
    }
    if (n == 0 || needed <= 0) return;
    const std::unique_ptr<char *, CFree> names(static_cast<char **>(std::calloc(1, static_cast<std::size_t>(needed))));
    if (!names) {
        KEST_LOG_ERR("Failed to calloc(%d).", needed);
        KEST_SET_ERROR(KLIB_ERR_OUT_OF_MEMORY);
        return;
    }
    const int count = KESTUSBDevEnum(KEST_USB_KIND_DISK, names.get(), needed, &needed);
    if (count < 0) {
        KEST_LOG_ERR("Failed to enum USB device.");
        return;
    }
    for (int i = 0; i < count; ++i)
        if (usb_disk(names.get()[i], firstOnly, list) == Next::EndStep) return;
}

Next sata_disk(const char *dev, int firstOnly, VolList &list) {
    KEST_EXT_VOL_INFO vol;
    if (KESTSATAGetVolInfo(dev, &vol) != 0) return Next::Disk;
    // Unlike USB, an eSATA backup disk ends the step instead of skipping only itself.
    if (is_backup_disk(dev)) return Next::EndStep;
    const PartsPtr parts = parts_of(dev, 0);
    if (!parts) return Next::Disk;
    if (parts->count > 0) return push_parts(*parts, dev, firstOnly, list);
    const bool writable = vol.status != KEST_EXT_VOL_CORRUPT && vol.status != KEST_EXT_VOL_ERROR &&
                          KESTUSBDiskIsReady(dev) == 1;
    bool pushed = false;
    // An unmounted whole disk also ends the eSATA step.
    if (whole_disk_node(dev, vol, KEST_VOL_TYPE_SATA, writable, list, &pushed) != 0 || !pushed)
        return Next::EndStep;
    return firstOnly ? Next::EndStep : Next::Disk;
}

void sata_step(int firstOnly, VolList &list) {
    kest::ListPtr disks(KLIBCSzListAlloc(512));
    if (!disks || KESTExternalDiskPortEnum(DISK_PORT_TYPE_ESATA, kest::inout(disks)) != 0) return;
    // With no disk on a configured eSATA port, the name the one eSATA
    // disk of older models has.
    if (disks->nItem == 0) {
        sata_disk("hdc", firstOnly, list);
        return;
    }
    for (int i = 0; i < disks->nItem; ++i)
        if (sata_disk(disks->items[i], firstOnly, list) == Next::EndStep) return;
}

KESTVOLINFOLIST *all_enum(int firstOnly, int kinds) {
    if (kinds == 0) kinds = KEST_VOL_TYPE_INTERNAL;
    VolList list;
    if (kinds & (KEST_VOL_TYPE_INTERNAL | KEST_VOL_TYPE_X)) list.reset(KESTMountVolInfoEnum(firstOnly));
    // With firstOnly, a non-empty list after any step is returned before the next step runs.
    if (firstOnly && list) return list.release();
    if (kinds & KEST_VOL_TYPE_USB) usb_step(firstOnly, list);
    if (firstOnly && list) return list.release();
    // eSATA disks are read only when KESTSATADevEnum reports 1.
    if ((kinds & KEST_VOL_TYPE_SATA) && KESTSATADevEnum() == 1) sata_step(firstOnly, list);
    return list.release();
}

}  // namespace

extern "C" KESTVOLINFOLIST *KESTMountVolAllEnum(int firstOnly, int kinds) noexcept {
    return all_enum(firstOnly, kinds);
}
