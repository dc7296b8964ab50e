// The number an external disk keeps each time it comes back, by device.
#include <syslog.h>

#include "ext_vol_internal.h"
#include "kestextvol.h"
#include "kestguard.hpp"

namespace {

// Looks up a device's guid in the run-time table for the port type, then maps it to its kept
// number.
int dev_get_postfix_number(const char *szDev, int *pNumber, int type) {
    KEST_CHECK_PTR(szDev, -1);
    KEST_CHECK_PTR(pNumber, -1);
    *pNumber = -1;
    // Only types 2 (eSATA table) and 4 (USB table) have tables.
    const char *table = type == 2 ? "/tmp/esataguidtab" : type == 4 ? "/tmp/usbguidtab" : nullptr;
    if (table == nullptr) {
        KEST_LOG_ERR("DISK_PORT_TYPE unsupported %d", type);
        KEST_SET_ERROR(KLIB_ERR_INVALID_ARG);
        return -1;
    }
    char guid[256] = {};
    // A device present with an empty guid is treated the same as one missing.
    if (KLIBCFileGetKeyValue(table, szDev, guid, sizeof guid, 0) <= 0 || guid[0] == '\0') {
        KEST_SET_ERROR(KLIB_ERR_NOT_FOUND);
        return -1;
    }
    return KESTDiskGuidGetPostfixNumber(guid, pNumber, type);
}

}  // namespace

extern "C" KLIB_API int KESTDiskDevGetPostfixNumber(const char *szDev, int *pNumber, int type) noexcept {
    return KEST_GUARDED(-1, dev_get_postfix_number(szDev, pNumber, type));
}
