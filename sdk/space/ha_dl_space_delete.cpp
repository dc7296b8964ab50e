/*
 * Has the high-availability library delete a space; -1 when unavailable.
 */
#include "space_internal.h"

extern "C" int KESTHADlSpaceDelete(const char *szSpacePath) noexcept {
    return kest::sdk::space::ha_call<int (*)(const char *)>("KESTHASpaceDelete", szSpacePath).value_or(-1);
}
