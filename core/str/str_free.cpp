/*
 * Releases str through kest::core::mem_free; nothing is returned.
 */
#include "internal.h"

extern "C" void KLIBCStrFree(char *str) noexcept { kest::core::mem_free(str); }
