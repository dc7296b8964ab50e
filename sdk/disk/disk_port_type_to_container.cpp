/*
 * Maps port types 1, 2, 3, 4 and 7 to their container bits; every other value gives -1.
 */
#include "disk_internal.h"

extern "C" KLIB_API int KESTDiskPortTypeToContainer(int portType) noexcept {
    switch (portType) {
    case 1: return KEST_DISK_CONTAINER_INTERNAL;
    case 2: return KEST_DISK_CONTAINER_ESATA;
    case 3: return KEST_DISK_CONTAINER_EUNIT;
    case 4: return KEST_DISK_CONTAINER_USB;
    case 7: return KEST_DISK_CONTAINER_CACHE;
    default: return -1;
    }
}
