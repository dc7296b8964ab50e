/*
 * Writes a value to a host's GPIO file as hex text with a "0x" prefix (4903 becomes "0x1327"). An
 * error or an empty write sets KLIB_ERR_WRITE_FAILED and returns 0.
 */
#include <cstdio>

#include "ebox_internal.h"
#include "platform/pm_gpio.h"

extern "C" int KESTEBoxGpioFileWrite(const char *szGpioPath, int value) noexcept {
    KEST_CHECK_PTR(szGpioPath, 0);
    char text[16];
    const int len = std::snprintf(text, sizeof text, "0x%x", static_cast<unsigned>(value));
    if (kest::platform::pm_gpio_write(szGpioPath, text, static_cast<std::size_t>(len)) <= 0) {
        KEST_SET_ERROR(KLIB_ERR_WRITE_FAILED);
        return 0;
    }
    return 1;
}
