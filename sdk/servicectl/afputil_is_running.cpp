/*
 * 1 only when runafp reads as a non-empty value other than "no" and the AFP pid file names a live
 * process, else 0.
 */
#include <cstring>

#include "servicectl_internal.h"

extern "C" int KESTAfpUtilIsRunning(void) noexcept {
    char value[256] = "";
    if (KLIBCFileGetKeyValue(KLIB_INFO_FILE, "runafp", value, sizeof value, 0) <= 0) return 0;
    if (std::strcmp(value, "no") == 0) return 0;
    return KLIBCProcIsAliveByPidFile(KEST_AFPD_PID_FILE) == 1 ? 1 : 0;
}
