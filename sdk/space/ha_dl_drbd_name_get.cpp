/*
 * Asks the high-availability library for a space's DRBD name; -1 when the call cannot be made.
 */
#include "space_internal.h"

extern "C" int KESTHADlDrbdNameGet(const char *szSpacePath, char *szOut, int cbOut) noexcept {
    return kest::sdk::space::ha_call<int (*)(const char *, char *, int)>("KESTDrbdNameGet", szSpacePath, szOut, cbOut)
        .value_or(-1);
}
