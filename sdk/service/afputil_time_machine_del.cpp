/*
 * Clears the stored Time Machine share when szShare names it, compared case-insensitively as
 * UTF-8, then restarts avahi through restart_avahi. Another share, or none stored, returns 0 with
 * nothing changed.
 */
#include "service_internal.h"

using namespace kest::sdk::service;

extern "C" int KESTAfpUtilTimeMachineDel(const char *szShare) noexcept {
    if (!szShare) {
        KEST_SET_ERROR(KLIB_ERR_INVALID_ARG);
        return -1;
    }
    char current[492] = "";
    const int found = KESTAfpUtilTimeMachineGet(current, sizeof current);
    if (found < 0) {
        KEST_LOG_ERR("Failed to get time machine share, errno=0x[%X]", KLIBCErrorGet());
        return -1;
    }
    if (found == 0 || KLIBCUnicodeUTF8StrCaseCmp(szShare, current) != 0) return 0;
    if (KLIBCINFOSetKeyValue("time_machine_share", "") != 0) {
        KEST_LOG_ERR("Failed to KLIBCINFOSetKeyValue 'time_machine_share', errno=0x%X", KLIBCErrorGet());
        return -1;
    }
    return restart_avahi();
}
