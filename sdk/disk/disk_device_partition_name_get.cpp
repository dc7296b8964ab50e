// <name><n> of a disk path and a partition number.
#include <cstdio>
#include <cstring>

#include "disk_internal.h"
#include "kestdiag.hpp"

// Appends the decimal partition number to the disk name, so "/dev/sda" with 3 gives "sda3". Names
// beginning "kestboot" are refused with KLIB_ERR_INVALID_ARG.
extern "C" KLIB_API int KESTDiskDevicePartitionNameGet(const char *szDiskPath, int partition, char *szOut,
                                                       int cbOut) noexcept {
    if (szDiskPath == nullptr || szOut == nullptr || cbOut <= 0) {
        KEST_LOG_ERR("out put szPartitionPath can not be NULL and path length can't be zero");
        KEST_SET_ERROR(KLIB_ERR_INVALID_ARG);
        return -1;
    }
    const char *name = szDiskPath;
    // Five characters are dropped whenever "/dev" is followed by anything, so "/dev/sdb" yields
    // "sdb". A bare "/dev" is kept whole.
    if (std::strncmp(name, "/dev", 4) == 0 && name[4] != '\0') name += 5;
    if (std::strncmp(name, "kestboot", 8) == 0) {
        KEST_LOG_ERR("we don't generate kestboot partition name here");
        KEST_SET_ERROR(KLIB_ERR_INVALID_ARG);
        return -1;
    }
    // A cut name would be another partition, or the whole disk.
    const int n = std::snprintf(szOut, static_cast<size_t>(cbOut), "%s%d", name, partition);
    // snprintf returns the length it wanted, so n >= cbOut means a cut. For example, "sda12" needs
    // cbOut 6, and with 5 the output is emptied.
    if (n < 0 || n >= cbOut) {
        szOut[0] = '\0';
        KEST_SET_ERROR(KLIB_ERR_BUF_TOO_SMALL);
        return -1;
    }
    return 0;
}
