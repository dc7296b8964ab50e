// The power controller's serial line, the appliance's second serial port. It
// is a plain device at its real path on every kernel (the test sandbox puts
// a pty there).
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cstddef>

namespace kest::platform {

inline constexpr const char kUart2Device[] = "/dev/ttyS1";

// /dev/ttyS1 opened read-write without becoming the controlling terminal
// (close-on-exec); -1 with errno.
inline int serial_uart2_open() noexcept { return ::open(kUart2Device, O_RDWR | O_NOCTTY | O_CLOEXEC); }

// Writes size bytes in one write; returns what write() returns.
inline ssize_t serial_uart2_write(int fd, const void *data, std::size_t size) noexcept {
    return ::write(fd, data, size);
}

}  // namespace kest::platform
