#include "internal.h"

extern "C" const char *KLIBCErrorGetFile(void) { return kest::core::g_error_file; }
