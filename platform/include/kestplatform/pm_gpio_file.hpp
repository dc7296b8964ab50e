// The GPIO window read and written as the appliance kernel's file: the
// appliance's calls are these, and the stand-in's on anything not a socket.
#pragma once

#include <cstddef>

namespace kest::platform::pm_gpio_file {

// As pm_gpio_write and pm_gpio_read (platform/pm_gpio.h).
int write(const char *path, const char *text, std::size_t length) noexcept;
int read(const char *path, char *out, std::size_t size) noexcept;

}  // namespace kest::platform::pm_gpio_file
