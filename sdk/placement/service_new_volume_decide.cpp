/*
 * Chooses a volume for a service's data. A volume that already holds the data, as found by
 * KESTServiceDataSearch, wins. Otherwise the first enumerated volume that passes the type,
 * filesystem, space and writability tests is taken. Returns 1 with the path in the buffer, or -1
 * with KLIB_ERR_NO_FS_STATS when no volume fits.
 */
#include <cstdio>

#include "kestextvol.h"
#include "kestplacement.h"
#include "kestspace.h"
#include "kestvolume.h"
#include "service_setting_internal.h"

namespace {

// Service data stays off volumes whose space spans expansion units, unless
// the model allows it.
bool space_ok(const KESTVOLINFOLIST &v) {
    // Volumes that are neither internal nor X skip the space test.
    if (!(v.type & (KEST_VOL_TYPE_INTERNAL | KEST_VOL_TYPE_X))) return true;
    char value[8] = "";
    if (KLIBCFileGetKeyValue(KLIB_INFO_DEFAULTS_FILE, "supportraidcross", value, sizeof value, 0) > 0 &&
        kest::sdk::service::is_yes(value))
        return true;
    SPACE_FILTER filter{};
    filter.szReference = v.szPath;
    SPACE_INFO *spaces = nullptr;
    // A failed enumeration or an empty result counts as unfit.
    if (KESTSpaceInfoEnum(&filter, &spaces) <= 0 || !spaces) {
        KEST_LOG(LOG_DEBUG, "Failed to get space %s info", v.szPath);
        KESTSpaceInfoFree(spaces);
        return false;
    }
    // Only the first space record's container is looked at.
    const int container = spaces->diskContainer;
    KESTSpaceInfoFree(spaces);
    if (container != KEST_SPACE_CONTAINER_INTERNAL) {
        KEST_LOG(LOG_DEBUG, "Space container type is %d", container);
        return false;
    }
    return true;
}

int new_volume_decide(const KEST_SERVICE_SETTING &s, char *out, int cbOut) {
    // Any result other than 1, including -1, falls through to a fresh choice.
    if (KESTServiceDataSearch(nullptr, &s, out, cbOut) == 1) return 1;
    // Here s.volume_types is used as given: the type test passes only volumes that share a bit
    // with it.
    KESTVOLINFOLIST *list = KESTMountVolAllEnum(0, s.volume_types);
    int rc = -1;
    for (KESTVOLINFOLIST *v = list; v; v = v->next) {
        if (!(v->type & s.volume_types) || KESTServiceFSTypeMaskTest(v->fsType, s.excluded_fs) != 0 ||
            !space_ok(*v) || !v->fsInfoValid || !v->writable)
            continue;
        std::snprintf(out, static_cast<std::size_t>(cbOut), "%s", v->szPath);
        rc = 1;
        break;
    }
    KESTMountVolInfoListFree(list);
    // The error is set only when no volume was chosen.
    if (rc != 1) KEST_SET_ERROR(KLIB_ERR_NO_FS_STATS);
    return rc;
}

}  // namespace

extern "C" int KESTServiceNewVolumeDecide(const KEST_SERVICE_SETTING *pSetting, char *szVolume, int cbVolume) noexcept {
    if (!pSetting || !szVolume || cbVolume <= 0) {
        KEST_SET_ERROR(KLIB_ERR_INVALID_ARG);
        return -1;
    }
    return KEST_GUARDED(-1, new_volume_decide(*pSetting, szVolume, cbVolume));
}
