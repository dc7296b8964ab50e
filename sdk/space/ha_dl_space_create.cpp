/*
 * Has the high-availability library create a space on a device; -1 when the call cannot be made.
 */
#include "space_internal.h"

extern "C" int KESTHADlSpaceCreate(const char *szSpacePath, const char *szDevice) noexcept {
    return kest::sdk::space::ha_call<int (*)(const char *, const char *)>("KESTHASpaceCreate", szSpacePath, szDevice)
        .value_or(-1);
}
