/*
 * Builds the full setting of one built-in service. It copies the table row, narrows the volume
 * rules on USB-volume models, resolves support from the defaults file and derives the folder from
 * the share type. It then reads the service link to fill target, volume, linked and external,
 * returning the link look-up's result.
 */
#include <cstdio>
#include <cstring>

#include "kestvolume.h"
#include "servicectl_internal.h"
#include "service_table_internal.h"

namespace {

// Models that keep service data on USB disks allow only ext4 there, decided
// once for the life of the process.
bool usb_volumes_only() {
    // A function-local static, so the lambda runs once even with concurrent first callers.
    static const bool only = [] {
        char value[8] = "";
        return KLIBCFileGetKeyValue(KLIB_INFO_DEFAULTS_FILE, "support_usb_volume", value, sizeof value, 0) > 0 &&
               kest::sdk::service::is_yes(value);
    }();
    return only;
}

}  // namespace

extern "C" int KESTServiceSettingGet(int id, KEST_SERVICE_SETTING *pSetting) noexcept {
    using namespace kest::sdk::service;
    const KEST_SERVICE_SETTING *row = setting_row(id);
    if (!row || !pSetting) {
        KEST_SET_ERROR(KLIB_ERR_INVALID_ARG);
        return -1;
    }
    *pSetting = *row;
    if (usb_volumes_only()) {
        pSetting->volume_types = KEST_VOL_TYPE_USB;
        pSetting->excluded_fs = 0x1F7;
    }
    pSetting->supported = setting_supported(id) ? 1 : 0;
    // For a name "mysql" the folder is "mysql" for a share type, "@database/mysql" for a database
    // type and "@mysql" for any other type.
    switch (pSetting->share_type) {
    case KEST_SERVICE_SHARE_TYPE_SHARE:
        std::snprintf(pSetting->folder, sizeof pSetting->folder, "%s", pSetting->name);
        break;
    case KEST_SERVICE_SHARE_TYPE_DATABASE:
        std::snprintf(pSetting->folder, sizeof pSetting->folder, "@database/%s", pSetting->name);
        break;
    default:
        std::snprintf(pSetting->folder, sizeof pSetting->folder, "@%s", pSetting->name);
        break;
    }
    // 1 when the target is an existing directory, 0 when the link is missing or its target is not
    // a directory, and -1 on a link error; *pSetting stays filled in every case.
    const int rc = KESTServiceVolumeGetByLink(pSetting->link, pSetting->link_target, sizeof pSetting->link_target,
                                              pSetting->volume, sizeof pSetting->volume);
    // The table rows all start with linked 0, so only rc 1 sets it.
    if (rc == 1) pSetting->linked = 1;
    // The volume is empty when the link is missing or could not be read, so no type check is made
    // then.
    if (pSetting->volume[0]) {
        KEST_VOL_PATH parsed{};
        // A parse failure is only logged; external then keeps the row's 0.
        if (KESTVolumePathParse(pSetting->volume, &parsed) != 1)
            KEST_LOG_ERR("Failed to check volume type: path=[%s], kesterr=0x%04X", pSetting->volume,
                         static_cast<unsigned>(KLIBCErrorGet()));
        else if (parsed.type & (KEST_VOL_TYPE_USB | KEST_VOL_TYPE_SATA))
            pSetting->external = 1;
    }
    return rc;
}
