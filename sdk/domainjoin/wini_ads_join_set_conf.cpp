/*
 * Joins the domain in ADS mode with the given signing choice, then rewrites the Samba
 * configuration. A join failure returns -1 without setting state here; a configuration failure
 * records a system error.
 */
#include "domain_join_internal.h"
#include "kestdomainjoin.h"

using namespace kest::sdk::domain;

extern "C" int WINIAdsJoinSetConf(const KEST_WIN_JOIN_INFO *pInfo, int signing) noexcept {
    KEST_CHECK_PTR(pInfo, -1);
    const int joined = WINICheckAndJoinDomain(pInfo, 1, signing);
    if (joined != 0) {
        KEST_LOG_ERR("check and join failed (%d) (%d)", joined, signing);
        return -1;
    }
    const int modified = ErrWINISmbConfModify1(pInfo, 1, signing);
    if (modified != 0) {
        KEST_LOG_ERR("modify configuration failed (%d)", modified);
        KESTWinState1Set("WINIAdsJoinSetConf", kSystemError);
        return -1;
    }
    return 0;
}
