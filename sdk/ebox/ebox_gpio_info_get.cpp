/*
 * Reads a pin through the handle's gpioRead slot. A nonzero lock brackets the read with the wait
 * and signal slots; callers that already hold the lock pass 0. A failed signal is only logged.
 */
#include "ebox_internal.h"

extern "C" int KESTEBoxGpioInfoGet(int pin, KEST_EBOX_HANDLE *pHandle, int *pValue, int lock) noexcept {
    KEST_CHECK_PTR(pHandle, 0);
    KEST_CHECK_PTR(pValue, 0);
    if (lock && pHandle->ops.wait && pHandle->ops.wait(pHandle) != 1) {
        KEST_LOG_ERR("Wait fail");
        return 0;
    }
    int ok = 1;
    if (pHandle->ops.gpioRead && pHandle->ops.gpioRead(pHandle, pin, pValue) != 1) {
        KEST_LOG_ERR("Read GPIO fail");
        ok = 0;
    }
    if (lock && pHandle->ops.signal && pHandle->ops.signal(pHandle) != 1) KEST_LOG_ERR("Signal fail");
    return ok;
}
