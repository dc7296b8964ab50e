/*
 * Releases a record from KESTDiskInfoGet through the core allocator that made it.
 */
#include "disk_internal.h"
#include "kestfd.hpp"
#include "kestmem.hpp"

extern "C" KLIB_API void KESTDiskInfoFree(KEST_DISK_INFO *pInfo) noexcept { kest::core::mem_free(pInfo); }
