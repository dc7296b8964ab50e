#include "internal.h"

extern "C" int KLIBCErrorGetLine(void) { return kest::core::g_error_line; }
