/*
 * Answers 1 when the chip id contains "9705"; 0 for other ids and for NULL.
 */
#include <cstring>

#include "ebox_internal.h"

extern "C" int KESTEBoxIs9705(const char *szDeviceId) noexcept {
    if (!szDeviceId) return 0;
    return std::strstr(szDeviceId, "9705") ? 1 : 0;
}
