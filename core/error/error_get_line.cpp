#include "internal.h"

extern "C" int KLIBCErrorGetLine(void) noexcept { return kest::core::g_error_line; }
