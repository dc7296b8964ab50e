/*
 * Releases one FS_INFO from FSInfoGet or FSInfoGetAll; null is accepted.
 */
#include <cstdlib>

#include "fs_internal.h"

extern "C" void FSInfoFree(FS_INFO *pInfo) noexcept { std::free(pInfo); }
