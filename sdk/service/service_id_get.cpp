/*
 * Maps a share name, compared case-insensitively, to a service id. The id is returned only when
 * the service is supported, which the defaults info file decides through the row's keys. An
 * unknown name, an unsupported service and empty input all give 0.
 */
#include <strings.h>

#include "service_internal.h"

namespace {

struct ServiceShare {
    const char *name;
    int id;
    const char *keys[3];  // any "yes" among them makes the service supported
    bool supported;       // supported whatever the keys say
};

constexpr ServiceShare kShares[] = {
    {"web", 1, {"supportweb"}, false},
    {"photo", 2, {"supportphoto", "supportmediaservice"}, false},
    {"NetBackup", 3, {"netbkp"}, false},
    {"video", 5, {"supportmediaservice"}, false},
    {"music", 6, {"supportmediaservice", "support_audio", "supportitunes"}, false},
    {"surveillance", 9, {"supportsurveillance"}, false},
    {"homes", 10, {}, true},
};

bool supported(const ServiceShare &s) {
    if (s.supported) return true;
    // Unused key slots are null and end the scan; "homes" has none and relies on its supported
    // flag alone.
    for (const char *key : s.keys) {
        if (!key) break;
        char value[8] = "";
        if (KLIBCFileGetKeyValue(KLIB_INFO_DEFAULTS_FILE, key, value, sizeof value, 0) > 0 &&
            kest::sdk::service::is_yes(value))
            return true;
    }
    return false;
}

}  // namespace

extern "C" int KESTServiceIdGet(const char *szShareName) noexcept {
    if (!szShareName || !*szShareName) {
        KEST_SET_ERROR(KLIB_ERR_INVALID_ARG);
        return 0;
    }
    for (const ServiceShare &s : kShares)
        if (::strcasecmp(szShareName, s.name) == 0) return supported(s) ? s.id : 0;
    return 0;
}
