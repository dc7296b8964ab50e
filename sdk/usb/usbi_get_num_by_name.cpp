// The bus and device number of a USB device from /tmp/usbtab.
#include <syslog.h>

#include "kestguard.hpp"
#include "usb_internal.h"

namespace {

constexpr char kFunction[] = "KESTUSBIGetNumByName";

// Looks up szName as a key of KEST_USB_TAB and parses its value. *pBus and *pDevNum are written
// only on success.
int get_num_by_name(const char *szName, int *pBus, int *pDevNum) {
    if (szName == nullptr || *szName == '\0' || pBus == nullptr || pDevNum == nullptr) {
        KEST_LOG_FN_COLON(LOG_ERR, kFunction, "parameter error");
        KEST_SET_ERROR(KLIB_ERR_INVALID_ARG);
        return -1;
    }
    char value[256] = {};
    // A result of 0 also counts as failure. No error code is set here; only the log line records
    // the reason.
    if (KLIBCFileGetKeyValue(KEST_USB_TAB, szName, value, sizeof value, 0) <= 0) {
        KEST_LOG_FN_COLON(LOG_ERR, kFunction, "fail to get the value for key [%s]", szName);
        return -1;
    }
    int bus = 0;
    int dev = 0;
    // Parsing into locals keeps the caller's outputs unchanged when the value is malformed.
    if (!kest::sdk::usb::value_bus_dev(value, bus, dev)) {
        KEST_LOG_FN_COLON(LOG_ERR, kFunction, "format error, szValue = [%s]", value);
        KEST_SET_ERROR(KLIB_ERR_BAD_LINE_FORMAT);
        return -1;
    }
    *pBus = bus;
    *pDevNum = dev;
    return 0;
}

}  // namespace

extern "C" KLIB_API int KESTUSBIGetNumByName(const char *szName, int *pBus, int *pDevNum) noexcept {
    return KEST_GUARDED(-1, get_num_by_name(szName, pBus, pDevNum));
}
