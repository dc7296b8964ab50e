/*
 * Points a service at a volume. It first makes sure the target share or data folder exists, then
 * moves the existing data if the service was linked elsewhere, and records the link last. The link
 * therefore changes only after the target and the move have succeeded. Returns 0 or -1.
 */
#include <cstring>
#include <string>

#include "kestplacement.h"
#include "kestshare.h"
#include "service_setting_internal.h"

namespace {

int service_set(int id, const char *volume) {
    using namespace kest::sdk::service;
    KEST_SERVICE_SETTING s{};
    if (KESTServiceSettingGet(id, &s) < 0) {
        KEST_LOG_ERR("[%X] Failed to Get info of service id = %d: VolPath = %s", static_cast<unsigned>(KLIBCErrorGet()),
                     id, volume);
        return -1;
    }
    // A service linked to this same volume needs neither a move nor a new link; a service linked
    // to another volume needs both; an unlinked one needs only the link.
    const bool differs = std::strcmp(s.volume, volume) != 0;
    const bool move = s.linked && differs;
    const bool set_link = !s.linked || differs;
    std::string target;
    int rc = 0;
    switch (s.share_type) {
    case KEST_SERVICE_SHARE_TYPE_SHARE: {
        KESTSHARE *share = nullptr;
        // An existing share keeps its own name in the target and nothing is created. Otherwise a
        // share named after the service is made at "<volume>/<name>".
        if (KESTShareGet(s.name, &share) == 0) {
            target = std::string(volume) + "/" + share->szName;
        } else {
            target = std::string(volume) + "/" + s.name;
            rc = KESTServiceVolumeSet(&s, target.c_str());
        }
        KESTShareFree(share);
        break;
    }
    case KEST_SERVICE_SHARE_TYPE_FOLDER:
    case KEST_SERVICE_SHARE_TYPE_DATABASE:
        // The data folder is created only when it is not already a directory.
        target = setting_data_path(s, volume);
        if (!is_real_dir(target.c_str())) rc = KESTServiceVolumeSet(&s, target.c_str());
        break;
    default:
        KEST_LOG_ERR("Error share type for service = %d", id);
        KEST_SET_ERROR(KLIB_ERR_INVALID_ARG);
        return -1;
    }
    if (rc != 0) {
        KEST_LOG_ERR("[%X] Failed to KESTServiceVolumeSet : VolPath = %s , szVol=%s",
                     static_cast<unsigned>(KLIBCErrorGet()), target.c_str(), volume);
        return -1;
    }
    // The move runs before the link is set, so a failed move leaves the old link in place.
    if (move && KESTServiceVolumeChange(&s, volume) != 0) return -1;
    if (set_link && KESTServiceLinkSet(id, target.c_str()) != 0) {
        KEST_LOG_ERR("[%X] Failed to Set link for sharename = %s", static_cast<unsigned>(KLIBCErrorGet()), s.name);
        return -1;
    }
    return 0;
}

}  // namespace

extern "C" int KESTServiceSet(int id, const char *szVolume) noexcept {
    KEST_CHECK_PTR(szVolume, -1);
    // An empty volume string is rejected.
    KEST_CHECK_TEXT(*szVolume, "'\\0' != szVolume[0]", -1);
    return KEST_GUARDED(-1, service_set(id, szVolume));
}
