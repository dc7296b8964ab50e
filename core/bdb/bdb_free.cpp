#include "bdb/bdb_internal.h"

extern "C" void KLIBCBdbFree(void *pBuf) { kest::core::mem_free(pBuf); }
