#include "ebox_internal.h"

// The families build the whole word themselves (the 9705's names its pin);
// pin says which register the caller means.
extern "C" int KESTEBoxGpioInfoSet(int pin, KEST_EBOX_HANDLE *pHandle, int value, int lock) noexcept {
    (void)pin;
    KEST_CHECK_PTR(pHandle, 0);
    if (lock && pHandle->ops.wait && pHandle->ops.wait(pHandle) != 1) {
        KEST_LOG_ERR("Wait fail");
        return 0;
    }
    int ok = 1;
    if (pHandle->ops.gpioWrite && pHandle->ops.gpioWrite(pHandle, value) != 1) {
        KEST_LOG_ERR("Write GPIO fail");
        ok = 0;
    }
    if (lock && pHandle->ops.signal && pHandle->ops.signal(pHandle) != 1) KEST_LOG_ERR("Signal fail");
    return ok;
}
