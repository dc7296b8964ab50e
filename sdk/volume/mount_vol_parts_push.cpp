/*
 * Turns one external disk's partition records into nodes pushed at the head of the caller's list.
 * Each record's mount point is checked with FSInfoGet and parsed into a volume number and kind.
 * Sizes come from the record in MiB; writability depends on the record, the mount and the disk's
 * readiness. The wrapper adopts *ppList and always hands it back.
 */
#include "kestfs.h"
#include "volume_internal.h"

using namespace kest::sdk::volume;

namespace {

struct FsFree {
    void operator()(FS_INFO *p) const { FSInfoFree(p); }
};

int parts_push(const KEST_EXT_DISK_PARTS *parts, const char *dev, int firstOnly, VolList &list) {
    // Read once per disk; while the disk is being set up, no partition of it is writable.
    const int ready = KESTUSBDiskIsReady(dev);
    int pushed = 0;
    // Clamped to the array size, so a record claiming more than 512 entries reads no further, and
    // a negative count pushes nothing.
    const int count = parts->count < KEST_EXT_DISK_MAX_PARTS ? parts->count : KEST_EXT_DISK_MAX_PARTS;
    for (int i = 0; i < count; ++i) {
        const KEST_EXT_DISK_PART &part = parts->rgPart[i];
        const char *mount = part.info.szMountPoint;
        FS_INFO *raw = nullptr;
        const int rc = FSInfoGet(mount, &raw);
        const std::unique_ptr<FS_INFO, FsFree> fs(raw);
        if (rc < 0) {
            KEST_LOG_ERR("Failed to FSInfoGet (%s)", mount);
            return -1;
        }
        // A mount point reported as not mounted is skipped without a node, and the skip is not
        // counted.
        if (rc == 0 || !fs) continue;
        KEST_VOL_PATH parsed{};
        if (KESTVolumePathParse(mount, &parsed) != 1) {
            KEST_LOG_ERR("Failed to check volume type: path = %s, errno=0x%X\n", mount,
                         static_cast<unsigned>(KLIBCErrorGet()));
            KEST_SET_ERROR(KLIB_ERR_INVALID_ARG);
            return -1;
        }
        KESTVOLINFOLIST *node = KEST_VOL_NODE_ALLOC();
        if (!node) {
            KEST_LOG_ERR("Failed to malloc KESTVOLINFOLIST (%zd)", sizeof(KESTVOLINFOLIST));
            return -1;
        }
        push_front(list, node);
        node->number = parsed.number;
        node->type = parsed.type;
        node->fsType = fs->fsType;
        put_field(node->szDevice, dev);
        put_field(node->szPath, mount);
        node->fsInfoValid = part.valid;
        // MiB to bytes by shifting 20: 2 MiB gives 2097152.
        node->ullTotal = part.info.ullTotalMiB << 20;
        // Used above total gives 0 instead of a wrapped value; 10 MiB total with 4 used gives
        // 6291456 bytes.
        node->ullFree = part.info.ullTotalMiB > part.info.ullUsedMiB
                            ? (part.info.ullTotalMiB - part.info.ullUsedMiB) << 20
                            : 0;
        const bool damaged = part.info.status == KEST_EXT_VOL_CORRUPT || part.info.status == KEST_EXT_VOL_ERROR;
        node->writable = part.valid && !damaged && fs->access != KEST_FS_ACCESS_RO && ready ? 1 : 0;
        ++pushed;
        // With firstOnly the loop stops after the first pushed node; skipped unmounted records do
        // not end it.
        if (firstOnly) break;
    }
    return pushed;
}

}  // namespace

extern "C" int KESTMountVolPartsPush(const KEST_EXT_DISK_PARTS *pParts, const char *szDev, int firstOnly,
                                     KESTVOLINFOLIST **ppList) noexcept {
    KEST_CHECK_PTR(pParts, -1);
    KEST_CHECK_PTR(szDev, -1);
    KEST_CHECK_PTR(ppList, -1);
    VolList list(*ppList);
    const int rc = parts_push(pParts, szDev, firstOnly, list);
    *ppList = list.release();
    return rc;
}
