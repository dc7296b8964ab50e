/*
 * Returns the code currently held in the error state.
 */
#include "internal.h"

extern "C" int KLIBCErrorGet(void) noexcept { return kest_error_state_code(); }
