/*
 * Opens the hardware-control device and records an open failure in kestcore's error state.
 */
#include "hw_internal.h"
#include "platform/bios.h"

extern "C" int KESTExternalBiosOpen(void) noexcept {
    const int fd = kest::platform::bios_open();
    if (fd < 0) KEST_SET_ERROR(KLIB_ERR_OPEN_FAILED);
    return fd;
}
