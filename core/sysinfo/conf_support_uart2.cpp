/*
 * Caches the supportuart2 answer; -1 means not yet read.
 */
#include "internal.h"

extern "C" int KLIBCConfSupportUart2(void) noexcept {
    static int cached = -1;
    if (cached < 0) cached = KLIBCConfSupportCheck("supportuart2");
    return cached;
}
