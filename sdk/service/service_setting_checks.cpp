/*
 * Helpers for acting on a service link's target: building <volume>/<folder>, testing for a real
 * directory or a mounted volume root, deciding whether a setting's link target is where its data
 * belongs, and removing a tree through /bin/rm.
 */
#include <sys/stat.h>

#include <cstring>

#include "kestfs.h"
#include "kestrun.hpp"
#include "kestshare.h"
#include "kestvolume.h"
#include "service_setting_internal.h"

namespace kest::sdk::service {

std::string setting_data_path(const KEST_SERVICE_SETTING &s, const char *volume) {
    return std::string(volume) + "/" + s.folder;
}

bool is_real_dir(const char *path) noexcept {
    struct stat st {};
    return ::lstat(path, &st) == 0 && S_ISDIR(st.st_mode);
}

bool is_mounted_volume_root(const char *path) noexcept {
    KEST_VOL_ROOT root{};
    // The path must parse as a volume root and equal that root exactly; a path below it fails.
    if (!path || KESTVolumeFullPathParse(path, &root) != 0 || std::strcmp(root.szPath, path) != 0) return false;
    FS_INFO *info = nullptr;
    const int rc = FSInfoGet(path, &info);
    // Freed whatever FSInfoGet returned; only a result of 1 counts as mounted.
    FSInfoFree(info);
    return rc == 1;
}

bool target_is_trusted(const KEST_SERVICE_SETTING &s) {
    bool ok = false;
    if (s.link_target[0] && is_mounted_volume_root(s.volume)) {
        if (s.share_type == KEST_SERVICE_SHARE_TYPE_SHARE) {
            KESTSHARE *share = nullptr;
            if (KESTShareGet(s.name, &share) == 0)
                ok = share->szPath && std::strcmp(share->szPath, s.link_target) == 0;
            KESTShareFree(share);
        } else {
            ok = setting_data_path(s, s.volume) == s.link_target;
        }
    }
    if (!ok) {
        KEST_LOG_ERR("refused link target [%s] of %s", s.link_target, s.name);
        KEST_SET_ERROR(KLIB_ERR_INVALID_ARG);
    }
    return ok;
}

bool remove_tree(const char *flag, const std::string &path) {
    return kest::run(kest::Argv({"/bin/rm", flag, path})).ok(kest::Policy::AnyNonZeroFails);
}

}  // namespace kest::sdk::service
