// Transport of a disk. No SAT- or SAS-attached disks exist on this system.
#include "smart_internal.h"

extern "C" KLIB_API int KESTDiskTransportTypeGet(const char *szDevPath) noexcept {
    (void)szDevPath;
    return 0;
}
