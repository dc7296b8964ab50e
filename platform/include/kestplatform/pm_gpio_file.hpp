// The GPIO window written as the appliance kernel's file: the appliance's
// write is this, and the stand-in's on anything not a socket. A read of the
// file is its caller's (kPmGpioFile).
#pragma once

#include <cstddef>

namespace kest::platform::pm_gpio_file {

// As pm_gpio_write (platform/pm_gpio.h).
int write(const char *path, const char *text, std::size_t length) noexcept;

}  // namespace kest::platform::pm_gpio_file
