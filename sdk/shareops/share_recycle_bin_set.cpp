/*
 * Turns a share's recycle bin on for on == 1 and off for any other value. For home the setting is
 * stored as a key-value entry.
 */
#include <strings.h>

#include "kestshareops.h"
#include "share_internal.h"

extern "C" int KESTShareRecycleBinSet(const char *szShare, int on) noexcept {
    KEST_CHECK_PTR(szShare, -1);
    if (::strcasecmp(szShare, "home") == 0)
        return KLIBCINFOSetKeyValue(KEST_SHARE_HOME_RECYCLE_KEY, on == 1 ? "yes" : "no") == 0 ? 0 : -1;
    KESTSHARE *share = nullptr;
    if (KESTShareGet(szShare, &share) != 0) {
        KESTShareFree(share);
        return -1;
    }
    if (on == 1)
        share->attr |= KEST_SHARE_ATTR_RECYCLE;
    else
        share->attr &= ~static_cast<uint32_t>(KEST_SHARE_ATTR_RECYCLE);
    // Unlike the admin-only setter, this writes the record even when the bit already had the
    // wanted state.
    const int rc = KESTShareSet(share->szName, share, nullptr) == 0 ? 0 : -1;
    KESTShareFree(share);
    return rc;
}
