/*
 * Passes four opaque arguments to the library's HALogMessageSend; -1 when the call cannot be made.
 */
#include "space_internal.h"

extern "C" int KESTHADlLogMessageSend(void *a1, void *a2, void *a3, void *a4) noexcept {
    return kest::sdk::space::ha_call<int (*)(void *, void *, void *, void *)>("HALogMessageSend", a1, a2, a3, a4)
        .value_or(-1);
}
