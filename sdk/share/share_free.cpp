/*
 * Releases a share record through the kest memory allocator.
 */
#include "kestmem.hpp"
#include "share_internal.h"

extern "C" void KESTShareFree(KESTSHARE *pShare) noexcept { kest::core::mem_free(pShare); }
