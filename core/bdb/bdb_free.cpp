/*
 * Releases buffers returned by the database reads.
 */
#include "bdb/bdb_internal.h"

extern "C" void KLIBCBdbFree(void *pBuf) noexcept { kest::core::mem_free(pBuf); }
