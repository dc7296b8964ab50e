#include "kestservice.h"
#include "kestshareops.h"
#include "kestsleep.hpp"
#include "share_change_internal.h"
#include "share_internal.h"

extern "C" int ShareSetForbidden(KEST_SHARE_DB *pDb, KESTSHARE *pShare, const char *szName) noexcept {
    KEST_CHECK_PTR(pDb, -1);
    KEST_CHECK_PTR(pShare, -1);
    KEST_CHECK_PTR(szName, -1);
    pShare->attr |= KEST_SHARE_ATTR_FORBIDDEN;
    if (KESTShareDBSet(pDb, szName, pShare) != 0 || KESTShareDBDump(pDb) != 0) return -1;
    // The services read smb.conf again only once its time stamp moved on.
    kest::sleep_ms(1000);
    KESTServiceShareServicesReload();
    return 0;
}
