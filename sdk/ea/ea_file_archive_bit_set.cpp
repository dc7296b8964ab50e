/*
 * Sets the archive bit of a path, for the C entry KESTEAFileArchiveBitSet.
 */
#include "ea_internal.h"

extern "C" int KESTEAFileArchiveBitSet(const char *szPath) noexcept {
    if (!szPath) {
        KEST_SET_ERROR(KLIB_ERR_INVALID_ARG);
        return -1;
    }
    return kest::sdk::ea::archive_bit_set(szPath);
}
