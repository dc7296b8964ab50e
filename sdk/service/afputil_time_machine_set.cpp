/*
 * Stores szNew in both time_machine_share and time_machine_share_map, then restarts avahi. With
 * szOld given, only a rename of the current share changes anything.
 */
#include "service_internal.h"

using namespace kest::sdk::service;

extern "C" int KESTAfpUtilTimeMachineSet(const char *szOld, const char *szNew) noexcept {
    if (!szNew) {
        KEST_SET_ERROR(KLIB_ERR_INVALID_ARG);
        return -1;
    }
    char current[492] = "";
    if (KESTAfpUtilTimeMachineGet(current, sizeof current) < 0) {
        KEST_LOG_ERR("Failed to get time machine share, errno=0x[%X]", KLIBCErrorGet());
        return -1;
    }
    // Another share was renamed: the Time Machine target stays.
    if (szOld && KLIBCUnicodeUTF8StrCaseCmp(szOld, current) != 0) return 0;
    if (KLIBCINFOSetKeyValue("time_machine_share", szNew) != 0) {
        KEST_LOG_ERR("Failed to KLIBCINFOSetKeyValue 'time_machine_share', errno=0x%X", KLIBCErrorGet());
        return -1;
    }
    // If this second write fails, time_machine_share already holds szNew.
    if (KLIBCINFOSetKeyValue("time_machine_share_map", szNew) != 0) {
        KEST_LOG_ERR("Failed to KLIBCINFOSetKeyValue 'time_machine_share_map', errno=0x%X", KLIBCErrorGet());
        return -1;
    }
    return restart_avahi();
}
