/*
 * Finds the volume that already holds a service's data and writes its path into the caller's
 * buffer. For a share-type service it takes the share named by the setting's folder and answers
 * the parent directory of that share's path. For folder and database services it walks a volume
 * list and answers the first volume that passes the filters and already has the service's data
 * directory. Returns 1 when found, 0 when not, and -1 for bad arguments or an unknown share type.
 */
#include <cstdio>
#include <string>

#include "kestextvol.h"
#include "kestplacement.h"
#include "kestshare.h"
#include "kestvolume.h"
#include "service_setting_internal.h"

namespace {

int data_search(KESTVOLINFOLIST *list, const KEST_SERVICE_SETTING &s, char *out, int cbOut) {
    using namespace kest::sdk::service;
    // A setting with no volume types searches internal volumes only.
    const int kinds = s.volume_types ? s.volume_types : KEST_VOL_TYPE_INTERNAL;
    if (s.share_type == KEST_SERVICE_SHARE_TYPE_SHARE) {
        KESTSHARE *share = nullptr;
        if (KESTShareGet(s.folder, &share) != 0) return 0;
        // The path is copied before the share is freed; a null path becomes empty, which has no
        // slash and so gives 0.
        std::string path = share->szPath ? share->szPath : "";
        KESTShareFree(share);
        const auto slash = path.find_last_of('/');
        // "/volume1/web" gives "/volume1"; "/web" (slash at 0) and "web" (no slash) give 0.
        if (slash == std::string::npos || slash == 0) return 0;
        // snprintf cuts the answer to cbOut - 1 bytes and always terminates it.
        std::snprintf(out, static_cast<std::size_t>(cbOut), "%s", path.substr(0, slash).c_str());
        return 1;
    }
    if (s.share_type != KEST_SERVICE_SHARE_TYPE_FOLDER && s.share_type != KEST_SERVICE_SHARE_TYPE_DATABASE) {
        KEST_SET_ERROR(KLIB_ERR_INVALID_ARG);
        KEST_LOG_BARE(LOG_ERR, KEST_FN_FMT "[%X] Bad Share type %d for service: share name = %s", KEST_FN_ARGS(KEST_SRC),
                      static_cast<unsigned>(KLIBCErrorGet()), s.share_type, s.name);
        return -1;
    }
    // A volume list is enumerated only when the caller passed none; only that list is freed at the
    // end, never the caller's.
    KESTVOLINFOLIST *own = list ? nullptr : KESTMountVolAllEnum(0, kinds);
    int rc = 0;
    for (KESTVOLINFOLIST *v = list ? list : own; v; v = v->next) {
        // A candidate needs valid filesystem info, must be writable, must share a type bit with
        // kinds, and its filesystem must not be in the excluded mask.
        if (!v->fsInfoValid || !v->writable || !(v->type & kinds) ||
            KESTServiceFSTypeMaskTest(v->fsType, s.excluded_fs) != 0)
            continue;
        // The volume is taken only if the service's data path on it is already a directory.
        if (!is_real_dir(setting_data_path(s, v->szPath).c_str())) continue;
        std::snprintf(out, static_cast<std::size_t>(cbOut), "%s", v->szPath);
        rc = 1;
        break;
    }
    KESTMountVolInfoListFree(own);
    return rc;
}

}  // namespace

extern "C" int KESTServiceDataSearch(KESTVOLINFOLIST *pList, const KEST_SERVICE_SETTING *pSetting, char *szVolume,
                                     int cbVolume) noexcept {
    if (!pSetting || !szVolume || cbVolume <= 0) {
        KEST_SET_ERROR(KLIB_ERR_INVALID_ARG);
        return -1;
    }
    return KEST_GUARDED(-1, data_search(pList, *pSetting, szVolume, cbVolume));
}
