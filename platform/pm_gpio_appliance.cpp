// The appliance kernel's port-multiplier GPIO window.
#include "kestplatform/pm_gpio_file.hpp"
#include "platform/pm_gpio.h"

namespace kest::platform {

int pm_gpio_write(const char *path, const char *text, std::size_t length) noexcept {
    return pm_gpio_file::write(path, text, length);
}

int pm_gpio_read(const char *path, char *out, std::size_t size) noexcept {
    return pm_gpio_file::read(path, out, size);
}

}  // namespace kest::platform
