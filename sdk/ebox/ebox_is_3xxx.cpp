/*
 * Answers 1 when the chip id contains "3726" or "3826"; 0 for other ids and for NULL.
 */
#include <cstring>

#include "ebox_internal.h"

extern "C" int KESTEBoxIs3xxx(const char *szDeviceId) noexcept {
    if (!szDeviceId) return 0;
    return std::strstr(szDeviceId, "3726") || std::strstr(szDeviceId, "3826") ? 1 : 0;
}
