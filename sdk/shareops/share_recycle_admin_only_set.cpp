/*
 * Sets or clears a share's admin-only recycle bit. The home share is left alone and reports
 * success.
 */
#include <strings.h>

#include "kestshareops.h"
#include "share_internal.h"

extern "C" int KESTShareRecycleAdminOnlySet(const char *szShare, int on) noexcept {
    KEST_CHECK_PTR(szShare, -1);
    if (::strcasecmp(szShare, "home") == 0) return 0;
    KESTSHARE *share = nullptr;
    if (KESTShareGet(szShare, &share) != 0) {
        KESTShareFree(share);
        return -1;
    }
    const bool want = on == 1;
    int rc = 0;
    // The bit is flipped only when its state differs from on == 1, so an unchanged share is never
    // written back.
    if (((share->attr & KEST_SHARE_ATTR_RECYCLE_ADMIN) != 0) != want) {
        share->attr ^= KEST_SHARE_ATTR_RECYCLE_ADMIN;
        rc = KESTShareSet(share->szName, share, nullptr) == 0 ? 0 : -1;
    }
    KESTShareFree(share);
    return rc;
}
