/*
 * Works out a share's default attributes and reads yes/no support flags from the defaults file,
 * caching the flags.
 */
#include <strings.h>

#include <cstring>

#include "kestservicectl.h"
#include "share_internal.h"

namespace kest::sdk::share {

// True only for a positive read whose value is "yes" in any letter case.
bool support_key_yes(const char *key) {
    char value[8] = "";
    return KLIBCFileGetKeyValue(KLIB_INFO_DEFAULTS_FILE, key, value, sizeof value, 0) > 0 &&
           ::strcasecmp(value, "yes") == 0;
}

bool support_flag(const char *key) {
    static const char *const kKeys[] = {"supportweb",   "supportmediaservice", "supportitunes",
                                        "supportphoto", "netbkp",              "supportsurveillance"};
    // -1 marks a flag not read yet. Each of the six keys is read from the file at most once per
    // process. A key outside the list is always false.
    static int cached[6] = {-1, -1, -1, -1, -1, -1};
    for (int i = 0; i < 6; ++i) {
        if (std::strcmp(kKeys[i], key) != 0) continue;
        if (cached[i] < 0) cached[i] = support_key_yes(key) ? 1 : 0;
        return cached[i] == 1;
    }
    return false;
}

uint32_t default_attr(const char *name, bool usb_volume) {
    // Example: "Music" with USB support gives EDIT_ACL and MEDIAINDEX, plus SERVICE when a service
    // id of 1 or more exists; a null name gets the USB bit alone.
    uint32_t attr = usb_volume ? KEST_SHARE_ATTR_EDIT_ACL : 0;
    if (!name) return attr;
    if (KESTServiceIdGet(name) >= 1) attr |= KEST_SHARE_ATTR_SERVICE;
    for (const char *media : {"photo", "video", "music", "homes"})
        if (::strcasecmp(name, media) == 0) attr |= KEST_SHARE_ATTR_MEDIAINDEX;
    return attr;
}
}  // namespace kest::sdk::share
