#include "internal.h"

extern "C" int KLIBCErrorGet(void) { return kest::core::g_error_code; }
