#include "internal.h"

extern "C" void KLIBCMResultFree(KLIB_MRESULT *pMResult) { kest::core::mem_free(pMResult); }
