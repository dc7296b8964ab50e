/*
 * Returns the source line recorded with the current error.
 */
#include "internal.h"

extern "C" int KLIBCErrorGetLine(void) noexcept { return kest_error_state_line(); }
