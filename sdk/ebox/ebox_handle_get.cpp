/*
 * Builds a handle for a host directory that lists devices. The handle is zeroed and its paths and
 * number are set. Its deviceid then picks the 3xxx or 9705 slot table, installed as primary when
 * EMID is "0". The semaphore id is fetched last; failing to get it still returns 1, with semId -1.
 */
#include <cstring>

#include "ebox_internal.h"

using namespace kest::ebox;

extern "C" int KESTEBoxHandleGet(const char *szHostPath, KEST_EBOX_HANDLE *pHandle, int hostNum) noexcept {
    KEST_CHECK_PTR(szHostPath, 0);
    KEST_CHECK_PTR(pHandle, 0);
    if (KESTEBoxHostHasDeviceList(szHostPath) != 1) {
        KEST_SET_ERROR(KLIB_ERR_NOT_FOUND);
        return 0;
    }
    std::memset(pHandle, 0, sizeof *pHandle);
    if (!handle_paths(pHandle, szHostPath, hostNum)) return 0;
    char deviceId[KEST_EBOX_ID_MAX], emid[KEST_EBOX_ID_MAX], unique[KEST_EBOX_ID_MAX];
    if (!info_key(pHandle, "deviceid", deviceId, sizeof deviceId) || !info_key(pHandle, "EMID", emid, sizeof emid) ||
        !info_key(pHandle, "Unique", unique, sizeof unique))
        return 0;
    const bool primary = std::strcmp(emid, "0") == 0;
    if (KESTEBoxIs3xxx(deviceId)) {
        install_3xxx(pHandle->ops, primary, unique);
    } else if (KESTEBoxIs9705(deviceId)) {
        install_9705(pHandle->ops, primary);
    } else {
        KEST_SET_ERROR(KLIB_ERR_NOT_SUPPORTED);
        return 0;
    }
    handle_semaphore(pHandle);
    return 1;
}
