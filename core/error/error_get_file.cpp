/*
 * Returns the source file name recorded with the current error.
 */
#include "internal.h"

extern "C" const char *KLIBCErrorGetFile(void) noexcept { return kest_error_state_file(); }
