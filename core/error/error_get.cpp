#include "internal.h"

extern "C" int KLIBCErrorGet(void) noexcept { return kest::core::g_error_code; }
