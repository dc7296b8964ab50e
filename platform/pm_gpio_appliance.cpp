// The appliance kernel's port-multiplier GPIO window.
#include "kestplatform/pm_gpio_file.hpp"
#include "platform/pm_gpio.h"

namespace kest::platform {

int pm_gpio_write(const char *path, const char *text, std::size_t length) noexcept {
    return pm_gpio_file::write(path, text, length);
}

// The window is the kernel's file, whose key its caller reads.
int pm_gpio_read(const char *, char *, std::size_t) noexcept { return kPmGpioFile; }

}  // namespace kest::platform
