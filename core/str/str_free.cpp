#include "internal.h"

extern "C" void KLIBCStrFree(char *str) { kest::core::mem_free(str); }
