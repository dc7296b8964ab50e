#include <strings.h>

#include "kestservice.h"
#include "share_internal.h"

extern "C" uint32_t KESTShareDefaultAttrGet(const char *szName) noexcept {
    uint32_t attr = KLIBCConfSupportCheck("support_usb_volume") == 1 ? KEST_SHARE_ATTR_EDIT_ACL : 0;
    if (!szName) return attr;
    if (KESTServiceIdGet(szName) >= 1) attr |= KEST_SHARE_ATTR_SERVICE;
    for (const char *media : {"photo", "video", "music", "homes"})
        if (::strcasecmp(szName, media) == 0) attr |= KEST_SHARE_ATTR_MEDIAINDEX;
    return attr;
}
