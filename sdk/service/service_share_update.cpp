#include "service_internal.h"

extern "C" int KESTServiceShareUpdate(const char *szOld, const char *szNew, const char *szVolume) noexcept {
    if (!szOld || !szNew || !szVolume) {
        KEST_SET_ERROR(KLIB_ERR_INVALID_ARG);
        return -1;
    }
    const int oldId = KESTServiceIdGet(szOld);
    if (oldId > 0 && KESTServiceLinkRemove(oldId) != 0)
        KEST_LOG_ERR("(%s) Failed to execute KESTServiceLinkRemove , SERV_SHARE_ID : %d.\n", __func__, oldId);
    const int newId = KESTServiceIdGet(szNew);
    if (newId > 0 && KESTServiceLinkSet(newId, szVolume) != 0)
        KEST_LOG_ERR("(%s) Failed to execute KESTServiceLinkSet , SERV_SHARE_ID : %d, share name : %s, volume : %s.\n",
                     __func__, newId, szNew, szVolume);
    return 0;
}
