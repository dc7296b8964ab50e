// A space taken down completely: its layers, its logical volume or group,
// its arrays and the blocks on its disks, then the map rebuilt.
#include "kestdisk.h"
#include "kestguard.hpp"
#include "space_internal.h"

namespace {

// Frees a KESTSpaceInfoGet result when its owner leaves scope.
struct ChainFree {
    void operator()(SPACE_INFO *p) const { KESTSpaceInfoFree(p); }
};

int layers_delete(SPACE_INFO *space, const char *path) {
    if (KESTVirtualSpaceDeleteAll(space, nullptr, 0) != 0) {
        KEST_LOG_ERR("failed to delete virtual space on %s. " KEST_ERR_FMT, path, KEST_ERR_ARGS);
        return -1;
    }
    return 0;
}

// Teardown runs from the upper layers down: virtual layers, then the pool LV or the VG, then the
// arrays, and finally the disk blocks and the map file.
int space_delete(SPACE_INFO *s) {
    switch (s->type) {
    case KEST_SPACE_TYPE_VOLUME:
    case KEST_SPACE_TYPE_ISCSI:
    case KEST_SPACE_TYPE_UNUSED:
        // Volume, iSCSI and unused spaces have their virtual layers removed directly. An SSD cache
        // skips this step.
        if (layers_delete(s, s->szPath) != 0) return -1;
        break;
    case KEST_SPACE_TYPE_POOL:
        if (!s->pVG) {
            KEST_LOG_ERR("space %s has no VG", s->szPath);
            KEST_SET_ERROR(KLIB_ERR_INVALID_ARG);
            return -1;
        }
        // For a pool, the layers of each LV's space are removed. An LV whose path resolves to no
        // space is skipped, and each lookup result is freed within its own iteration.
        for (LVM_LV_INFO *lv = s->pVG->pLVs; lv; lv = lv->next) {
            SPACE_INFO *found = nullptr;
            const int n = KESTSpaceInfoGet(lv->szPath, &found);
            std::unique_ptr<SPACE_INFO, ChainFree> owner(found);
            if (n == 1 && found && layers_delete(found, lv->szPath) != 0) return -1;
        }
        break;
    case KEST_SPACE_TYPE_SSD_CACHE:
        break;
    default:
        KEST_LOG_ERR("unknown space type : %d of space %s", s->type, s->szPath);
        KEST_SET_ERROR(KLIB_ERR_INVALID_ARG);
        return -1;
    }
    // A failure to delete the HA replica is only logged, and teardown continues.
    if ((s->type == KEST_SPACE_TYPE_POOL || s->type == KEST_SPACE_TYPE_UNUSED) && KESTHAIsRunning() &&
        KESTHADlSpaceDelete(s->szPath) != 0)
        KEST_LOG_ERR("failed to delete drbd %s", s->szPath);

    // A device path that differs from the space path sends the space to KESTSpacePoolLvDelete. The
    // function returns there, leaving the VG, arrays and blocks untouched.
    if (std::strcmp(s->szPath, s->szDevPath) != 0) return KESTSpacePoolLvDelete(s->szDevPath, s->szPath) == 0 ? 0 : -1;

    if (s->pVG && KESTLvmRemove(s->pVG->szPath, s->pVG->pPVList) != 0) {
        KEST_LOG_ERR("failed to remove lvm on %s (0x%X)", s->pVG->szPath, static_cast<unsigned>(KLIBCErrorGet()));
        return -1;
    }
    for (RAID_LIST *r = s->pRaids; r; r = r->next) {
        if (!r->info) continue;
        // LV paths and dd processes on the array are cleared before it is removed. A failed
        // removal stops the whole delete.
        KESTLvmRmLvPath(r->info->szPath);
        KESTDiskDDKill(r->info->szPath);
        if (KESTRaidRemove(r->info) != 0) {
            KEST_LOG_ERR("failed to remove %s (0x%X)", r->info->szPath, static_cast<unsigned>(KLIBCErrorGet()));
            return -1;
        }
        KESTLvmRemoveAll();
    }
    // The arrays are already removed at this point, so these failures are only logged and 0 is
    // still returned.
    if (KESTSpaceBlockRemove(s) != 0) KEST_LOG_ERR("failed to remove kest block on space '%s'", s->szPath);
    if (KESTSpaceMapFileDump() < 0) KEST_LOG_ERR("failed to re-dump files of space");
    return 0;
}

int delete_by_path(const char *path) {
    SPACE_INFO *found = nullptr;
    const int n = KESTSpaceInfoGet(path, &found);
    std::unique_ptr<SPACE_INFO, ChainFree> owner(found);
    if (n < 0) {
        KEST_LOG_ERR("Failed to get space info: space path='%s'", path);
        return -1;
    }
    // A path that names no space counts as success, with nothing deleted.
    if (n == 0 || !found) return 0;
    return KESTSpaceDelete(found);
}

}  // namespace

extern "C" int KESTSpaceDelete(SPACE_INFO *pSpace) noexcept {
    if (!pSpace) {
        KEST_LOG_ERR("Bad parameters");
        KEST_SET_ERROR(KLIB_ERR_INVALID_ARG);
        return -1;
    }
    return KEST_GUARDED(-1, space_delete(pSpace));
}

extern "C" int KESTSpaceDeleteByPath(const char *szPath) noexcept {
    if (!szPath) {
        KEST_LOG_ERR("Bad parameters");
        KEST_SET_ERROR(KLIB_ERR_INVALID_ARG);
        return -1;
    }
    return KEST_GUARDED(-1, delete_by_path(szPath));
}

// Same behaviour as KESTSpaceDeleteByPath under another name.
extern "C" int KESTSpaceRemove(const char *szPath) noexcept { return KESTSpaceDeleteByPath(szPath); }
