/*
 * Writes the folder name of a service setting according to its share type: the bare name for a
 * share, "@database/<name>" for a database, "@<name>" for a folder. It returns 0 on success and -1
 * on bad input.
 */
#include <cstdio>

#include "service_internal.h"

extern "C" int KESTServiceFolderNameGet(const KEST_SERVICE_SETTING *pSetting, char *szOut, int cbOut) noexcept {
    if (!pSetting || !szOut || cbOut <= 0) {
        KEST_SET_ERROR(KLIB_ERR_INVALID_ARG);
        return -1;
    }
    int n;
    switch (pSetting->share_type) {
    case KEST_SERVICE_SHARE_TYPE_SHARE:
        n = std::snprintf(szOut, static_cast<std::size_t>(cbOut), "%s", pSetting->name);
        break;
    case KEST_SERVICE_SHARE_TYPE_DATABASE:
        n = std::snprintf(szOut, static_cast<std::size_t>(cbOut), "@%s/%s", "database", pSetting->name);
        break;
    case KEST_SERVICE_SHARE_TYPE_FOLDER:
        n = std::snprintf(szOut, static_cast<std::size_t>(cbOut), "@%s", pSetting->name);
        break;
    default:
        KEST_LOG_ERR("Unknown share type [%d]", pSetting->share_type);
        KEST_SET_ERROR(KLIB_ERR_INVALID_ARG);
        return -1;
    }
    // On truncation the output is emptied and the size needed is returned: type folder with name
    // "web" gives n=4, so a cbOut of 4 returns 5.
    if (n >= cbOut) {
        szOut[0] = '\0';
        KEST_SET_ERROR(KLIB_ERR_OUT_OF_MEMORY);
        return n + 1;
    }
    return 0;
}
