/*
 * Classifies a disk list as internal, expansion-unit or mixed and records how many disks of each
 * kind it holds.
 */
#include "kestdisk.h"
#include "space_internal.h"

extern "C" int KESTSpaceDiskListContainerType(const KLIB_SZ_LIST *pDisks, SPACE_DISK_CONTAINER *pOut) noexcept {
    if (!pDisks || !pOut) {
        KEST_LOG_ERR("Bad parameters");
        KEST_SET_ERROR(KLIB_ERR_INVALID_ARG);
        return -1;
    }
    int internal = 0, eunit = 0, first_unit = -1;
    bool several_units = false;
    // Paths that fail to parse are logged and skipped. Disks of any other container kind are
    // counted in neither total.
    for (int i = 0; i < pDisks->nItem; ++i) {
        KEST_DISK_PATH p{};
        if (KESTDiskPathParse(pDisks->items[i], &p) != 0) {
            KEST_LOG_ERR("Bad disk path: %s", pDisks->items[i]);
            continue;
        }
        if (p.container == KEST_DISK_CONTAINER_INTERNAL) {
            ++internal;
        } else if (p.container == KEST_DISK_CONTAINER_EUNIT) {
            ++eunit;
            if (first_unit < 0) first_unit = p.unit;
            else if (p.unit != first_unit) several_units = true;
        }
    }
    if (internal == 0 && eunit == 0) {
        KEST_LOG_ERR("Impossible!! internal/ebox disk Count are both 0");
        KEST_SET_ERROR(KLIB_ERR_NOT_FOUND);
        return -1;
    }
    pOut->internalCount = internal;
    pOut->eunitCount = eunit;
    // Mixed means both kinds are present or expansion disks sit on more than one unit. For
    // example, two disks on unit 1 and one on unit 2 give mixed even with no internal disk.
    if ((internal > 0 && eunit > 0) || several_units)
        pOut->container = KEST_SPACE_CONTAINER_MIXED;
    else if (internal > 0)
        pOut->container = KEST_SPACE_CONTAINER_INTERNAL;
    else
        pOut->container = KEST_SPACE_CONTAINER_EUNIT;
    return 0;
}
