// Reads the values page of a disk.
#include "smart_internal.h"

namespace kest::smart {

// Reads the page through the given back end into the caller's record; the SAS back end and a NULL
// record are refused.
int values_read(KEST_SMART_INTERFACE iface, int fd, KEST_SMART_VALUES *values) {
    if (iface == sas_command_interface || values == nullptr) return -1;
    if (iface(fd, KEST_SMART_CMD_READ_VALUES, reinterpret_cast<char *>(values)) != 0) return -1;
    // The page is little-endian.
    if (SmartIsBigEndian()) {
        // Each swapped field is handled as a two-byte word; other fields, such as the attribute
        // ids, stay as read.
        SmartSwapBytes(&values->revision);
        for (auto &a : values->attributes) SmartSwapBytes(&a.flags);
        SmartSwapBytes(&values->offlineTime);
        SmartSwapBytes(&values->smartCapability);
    }
    return 0;
}

}  // namespace kest::smart

// The back end is chosen from the device path, and fd is passed to it unchanged.
extern "C" KLIB_API int SmartValuesRead(const char *szDevPath, int fd, KEST_SMART_VALUES *pValues) noexcept {
    return kest::smart::values_read(KESTSmartInterfaceGet(szDevPath), fd, pValues);
}
