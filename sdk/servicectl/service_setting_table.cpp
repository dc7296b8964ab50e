/*
 * Holds the built-in setting of each service id and decides whether the model supports it. A row's
 * own supported flag wins; otherwise any of its up to three keys in the defaults file reading
 * "yes" does.
 */
#include "servicectl_internal.h"
#include "service_table_internal.h"

namespace kest::sdk::service {

namespace {

// Pairs a setting with its support keys; unused key slots are null and end the list.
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
    // Row 0 is an empty placeholder so that an id indexes the array directly; it is never
    // returned.
    return id >= 1 && id <= KEST_SERVICE_ID_MAX ? &kRows[id].setting : nullptr;
}

bool setting_supported(int id) noexcept {
    const KEST_SERVICE_SETTING *row = setting_row(id);
    if (!row) return false;
    // Spool, homes and pgsql are flagged supported in the table and have no keys.
    if (row->supported) return true;
    // Keys are tried in order and the first "yes" returns; music tries supportmediaservice, then
    // support_audio, then supportitunes.
    for (const char *key : kRows[id].keys) {
        if (!key) break;
        char value[8] = "";
        // A read error or an absent key counts as not supported.
        if (KLIBCFileGetKeyValue(KLIB_INFO_DEFAULTS_FILE, key, value, sizeof value, 0) > 0 && is_yes(value))
            return true;
    }
    return false;
}

}  // namespace kest::sdk::service
