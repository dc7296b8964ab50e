// Reads the values page and, when asked, the thresholds page of a disk.
#include <fcntl.h>
#include <syslog.h>

#include "kestfd.hpp"
#include "kestmem.hpp"
#include "kestdiag.hpp"
#include "smart_internal.h"

// Opens the device read-only and non-blocking, and picks its back end. If the first values read
// fails, it switches S.M.A.R.T. on and reads once more. The thresholds page is read only when it
// is asked for. Returns 0 or -1.
extern "C" KLIB_API int SmartDataRead(const char *szDevPath, KEST_SMART_VALUES *pValues,
                                      KEST_SMART_THRESHOLDS *pThresholds) noexcept {
    using namespace kest::smart;
    if (szDevPath == nullptr || pValues == nullptr) {
        KEST_LOG_FN(LOG_ERR, __func__, "Bad parameter");
        KEST_SET_ERROR(KLIB_ERR_INVALID_ARG);
        return -1;
    }
    kest::UniqueFd fd(::open(szDevPath, O_RDONLY | O_NONBLOCK));
    if (!fd) {
        KEST_LOG_FN(LOG_ERR, __func__, "open device %s fail", szDevPath);
        KEST_SET_ERROR(KLIB_ERR_OPEN_FAILED);
        return -1;
    }
    const KEST_SMART_INTERFACE iface = KESTSmartInterfaceGet(szDevPath);
    // A failure to switch on or to read a second time returns -1 without setting an error code.
    if (values_read(iface, fd.get(), pValues) != 0) {
        if (enable(iface, fd.get()) != 0) {
            KEST_LOG_FN(LOG_ERR, __func__, "enable smart %s fail", szDevPath);
            return -1;
        }
        if (values_read(iface, fd.get(), pValues) != 0) {
            KEST_LOG_FN(LOG_ERR, __func__, "read value %s fail", szDevPath);
            return -1;
        }
    }
    if (pThresholds != nullptr) {
        // The SAS back end is rejected before any request. A thresholds page whose bytes do not
        // sum to 0, for example to 0x01, also fails.
        if (iface == sas_command_interface ||
            iface(fd.get(), KEST_SMART_CMD_READ_THRESHOLDS, reinterpret_cast<char *>(pThresholds)) != 0 ||
            SmartChecksum(pThresholds) != 0) {
            KEST_LOG_FN(LOG_ERR, __func__, "read threshhold %s fail", szDevPath);
            return -1;
        }
    }
    return 0;
}
