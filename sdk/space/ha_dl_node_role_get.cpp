/*
 * Asks the high-availability library for the node role; 0 when unavailable.
 */
#include "space_internal.h"

extern "C" int KESTHADlNodeRoleGet(void) noexcept {
    return kest::sdk::space::ha_call<int (*)()>("HANodeRoleGet").value_or(0);
}
