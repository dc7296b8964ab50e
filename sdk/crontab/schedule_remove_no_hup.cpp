/*
 * Removes the first crontab line holding the key through KESTCrontabUpdate, sending crond no
 * signal; an empty key is refused there.
 */
#include "crontab_internal.h"

extern "C" int KESTScheduleRemoveNoHup(const char *szKey) noexcept {
    if (!szKey) {
        KEST_SET_ERROR(KLIB_ERR_INVALID_ARG);
        return -1;
    }
    if (KESTCrontabUpdate(szKey, nullptr, 0) != 0) {
        KEST_LOG_FN_COLON(LOG_ERR, __func__, "fail to remove schedule to /etc/crontab");
        return -1;
    }
    return 0;
}
