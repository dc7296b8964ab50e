/*
 * Frees a result block through mem_free.
 */
#include "internal.h"

extern "C" void KLIBCMResultFree(KLIB_MRESULT *pMResult) noexcept { kest::core::mem_free(pMResult); }
