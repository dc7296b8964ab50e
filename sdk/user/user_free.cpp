/*
 * Exported C entry that releases a user record through the core allocator.
 */
#include "kestmem.hpp"
#include "user_internal.h"

extern "C" void KESTUserFree(KEST_USER *pUser) noexcept { kest::core::mem_free(pUser); }
