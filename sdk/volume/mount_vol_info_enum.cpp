/*
 * Builds the internal volume list from the storage spaces of type volume. Each space's root is
 * parsed into a number and kind, and a zeroed node is pushed at the head of an owned list. measure
 * then fills that node from the mounted file system. Deleters free the space records and
 * file-system records on every return, and an early return also frees the nodes already built.
 */
#include "kestfs.h"
#include "kestspace.h"
#include "volume_internal.h"

using namespace kest::sdk::volume;

namespace {

struct SpaceFree {
    void operator()(SPACE_INFO *p) const { KESTSpaceInfoFree(p); }
};
struct FsFree {
    void operator()(FS_INFO *p) const { FSInfoFree(p); }
};

// The measured part of a node; an unmounted volume keeps valid 0, no size
// and file system -1.
void measure(KESTVOLINFOLIST *node, const SPACE_INFO *space) {
    // Set first, so a volume that FSInfoGet does not report as mounted keeps the unmounted marker,
    // while fsInfoValid, the sizes and writable stay 0 from the zeroed node.
    node->fsType = KEST_FS_UNKNOWN;
    FS_INFO *raw = nullptr;
    if (FSInfoGet(node->szPath, &raw) != 1) return;
    const std::unique_ptr<FS_INFO, FsFree> fs(raw);
    if (!fs) return;
    node->fsInfoValid = 1;
    // Both the space and the mount must allow writes: a crashed space mounted read-write still
    // gives 0.
    node->writable = KESTSpaceIsReadOnly(space) || fs->access == KEST_FS_ACCESS_RO ? 0 : 1;
    node->ullFree = fs->ullAvail;
    node->ullTotal = fs->ullTotal;
    node->fsType = fs->fsType;
}

KESTVOLINFOLIST *enumerate(int firstOnly) {
    SPACE_INFO *raw = nullptr;
    if (KESTSpaceInfoEnumByType(KEST_SPACE_TYPE_VOLUME, &raw) < 0) {
        KESTSpaceInfoFree(raw);
        KEST_LOG_ERR("failed to enum volume info");
        return nullptr;
    }
    const std::unique_ptr<SPACE_INFO, SpaceFree> spaces(raw);
    VolList list;
    for (const SPACE_INFO *space = spaces.get(); space; space = space->next) {
        KEST_VOL_PATH parsed{};
        // One root that is not a volume path empties the whole answer, because the list frees the
        // nodes built so far.
        if (KESTVolumePathParse(space->szReference, &parsed) != 1) {
            KEST_LOG_ERR("Failed to parse volume path: %s", space->szReference);
            // The code a path on no volume gives everywhere.
            KEST_SET_ERROR(KLIB_ERR_INVALID_ARG);
            return nullptr;
        }
        KESTVOLINFOLIST *node = KEST_VOL_NODE_ALLOC();
        if (!node) return nullptr;
        push_front(list, node);
        node->number = parsed.number;
        node->type = parsed.type;
        node->container = space->diskContainer;
        put_field(node->szPath, space->szReference);
        put_field(node->szDevice, space->szMountPath[0] ? space->szMountPath : space->szPath);
        measure(node, space);
        // firstOnly keeps the first space in enumeration order, which is before sorting, not the
        // lowest number.
        if (firstOnly) break;
    }
    return KESTMountVolInfoListSort(list.release());
}

}  // namespace

extern "C" KESTVOLINFOLIST *KESTMountVolInfoEnum(int firstOnly) noexcept {
    return enumerate(firstOnly);
}
