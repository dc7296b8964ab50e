#include <strings.h>
#include <sys/stat.h>

#include <cstring>

#include "kestfs.h"
#include "kestrun.hpp"
#include "kestshare.h"
#include "kestvolume.h"
#include "service_setting_internal.h"

namespace kest::sdk::service {

namespace {

struct Row {
    KEST_SERVICE_SETTING setting;
    const char *keys[3];
};

// id, linked, name, link, target, volume, folder, supported, share type,
// movable, volume types, excluded fs, external.
const Row kRows[KEST_SERVICE_ID_MAX + 1] = {
    {{}, {}},
    {{1, 0, "web", "/var/services/web", "", "", "", 0, 1, 1, 1, 0, 0}, {"supportweb"}},
    {{2, 0, "photo", "/var/services/photo", "", "", "", 0, 1, 1, 1, 0, 0}, {"supportphoto", "supportmediaservice"}},
    {{3, 0, "NetBackup", "/var/services/NetBackup", "", "", "", 0, 1, 1, 1, 0, 0}, {"netbkp"}},
    {{4, 0, "download", "/var/services/download", "", "", "", 0, 0, 1, 13, 0, 0}, {"support_download"}},
    {{5, 0, "video", "/var/services/video", "", "", "", 0, 1, 1, 1, 0, 0}, {"supportmediaservice"}},
    {{6, 0, "music", "/var/services/music", "", "", "", 0, 1, 1, 1, 0, 0},
     {"supportmediaservice", "support_audio", "supportitunes"}},
    {{7, 0, "mysql", "/var/services/mysql", "", "", "", 0, 2, 1, 1, 0, 0}, {"supportmysql"}},
    {{8, 0, "spool", "/var/services/printer", "", "", "", 1, 0, 0, 1, 0, 0}, {}},
    {{9, 0, "surveillance", "/var/services/surveillance", "", "", "", 0, 1, 1, 1, 0, 0}, {"supportsurveillance"}},
    {{10, 0, "homes", "/var/services/homes", "", "", "", 1, 1, 0, 1, 0, 0}, {}},
    {{11, 0, "pgsql", "/var/services/pgsql", "", "", "", 1, 2, 1, 1, 0, 0}, {}},
};

}  // namespace

const KEST_SERVICE_SETTING *setting_row(int id) noexcept {
    return id >= 1 && id <= KEST_SERVICE_ID_MAX ? &kRows[id].setting : nullptr;
}

bool setting_supported(int id) noexcept {
    const KEST_SERVICE_SETTING *row = setting_row(id);
    if (!row) return false;
    if (row->supported) return true;
    for (const char *key : kRows[id].keys) {
        if (!key) break;
        char value[8] = "";
        if (KLIBCFileGetKeyValue(KLIB_INFO_DEFAULTS_FILE, key, value, sizeof value, 0) > 0 && is_yes(value))
            return true;
    }
    return false;
}

std::string setting_data_path(const KEST_SERVICE_SETTING &s, const char *volume) {
    return std::string(volume) + "/" + s.folder;
}

bool is_real_dir(const char *path) noexcept {
    struct stat st {};
    return ::lstat(path, &st) == 0 && S_ISDIR(st.st_mode);
}

bool is_mounted_volume_root(const char *path) noexcept {
    KEST_VOL_ROOT root{};
    if (!path || KESTVolumeFullPathParse(path, &root) != 0 || std::strcmp(root.szPath, path) != 0) return false;
    FS_INFO *info = nullptr;
    const int rc = FSInfoGet(path, &info);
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
