/*
 * Sorts a share name into class bits. External-disk names come first, then reserved names, names
 * holding '@', and service names whose feature this model supports; any other name is class 0, and
 * NULL gives -1.
 */
#include <cstring>

#include "kesttext.hpp"
#include "share_internal.h"

extern "C" int ShareNameClassGet(const char *szName) noexcept {
    using kest::sdk::share::support_flag;
    if (!szName) {
        KEST_SET_ERROR(KLIB_ERR_INVALID_ARG);
        return -1;
    }
    const std::string_view name = szName;
    // starts_with lets numbered names such as "satashare2" match, while the backup names must
    // match whole.
    if (kest::text::starts_with(szName, "satashare") || name == "satabackup")
        return KEST_SHARE_CLASS_ESATA | KEST_SHARE_CLASS_RESERVED;
    if (kest::text::starts_with(szName, "usbshare") || name == "usbbackup")
        return KEST_SHARE_CLASS_USB | KEST_SHARE_CLASS_RESERVED;
    // On a model with no internal disks, every remaining name is USB only, before the reserved and
    // service checks run.
    if (KLIBCConfMaxDisksGet() <= 0) return KEST_SHARE_CLASS_USB;
    for (const char *reserved : {"home", "homes", "printers", "global", "lost+found", ".", ".."})
        if (name == reserved) return KEST_SHARE_CLASS_RESERVED;
    // An '@' anywhere makes the name reserved unless '@' opens and closes it: "a@b" is reserved,
    // "@x@" goes on to the service checks.
    if (name.find('@') != std::string_view::npos && !(name.size() >= 2 && name.front() == '@' && name.back() == '@'))
        return KEST_SHARE_CLASS_RESERVED;
    if ((name == "web" && support_flag("supportweb")) ||
        (name == "music" && (support_flag("supportmediaservice") || support_flag("supportitunes"))) ||
        (name == "video" && support_flag("supportmediaservice")) || (name == "photo" && support_flag("supportphoto")) ||
        (name == "NetBackup" && support_flag("netbkp")) ||
        (name == "surveillance" && support_flag("supportsurveillance")))
        return KEST_SHARE_CLASS_SERVICE;
    return 0;
}
