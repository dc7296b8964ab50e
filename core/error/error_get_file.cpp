#include "internal.h"

extern "C" const char *KLIBCErrorGetFile(void) noexcept { return kest::core::g_error_file; }
