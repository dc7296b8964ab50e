// The GPIO register window of an eSATA port multiplier,
// /sys/class/scsi_host/host<N>/kest_pm_gpio.
//
// On the appliance kernel a write of "0x%x" selects a register (or sets the
// output lines) and a read of the file answers the selected register as its
// key "gpio". No plain file behaves so: elsewhere, when the path is a unix
// stream socket, each write and each read is one exchange with whoever plays
// the multiplier there. Any other file is taken as the appliance's is (a
// write here, then its caller's key read), which a plain file can only
// echo.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kest::platform {

// Writes length bytes of text at the start of the window. Returns the bytes
// written; -1 with errno.
int pm_gpio_write(const char *path, const char *text, std::size_t length) noexcept;

// The value of the window's key "gpio" into out (cut to size - 1 bytes,
// NUL-terminated), where something other than the file answers it (the
// stand-in's player). Returns 1 when it was answered, 0 when the key is
// absent; -1 with errno. kPmGpioFile where the window is a file, always so on
// the appliance: the caller reads the key as it reads any file's (the core's
// key reader, above this layer).
inline constexpr int kPmGpioFile = -2;
int pm_gpio_read(const char *path, char *out, std::size_t size) noexcept;

// The stand-in's exchange on the socket, for tests that play the window: the
// caller sends a PmGpioStandInRequest followed by `length` bytes (the text
// written; none for a read) and reads a PmGpioStandInReply followed by
// `length` bytes (the value of "gpio" for a read).
inline constexpr std::uint32_t kPmGpioWrite = 1;
inline constexpr std::uint32_t kPmGpioRead = 2;
struct PmGpioStandInRequest {
    std::uint32_t op;
    std::uint32_t length;
};
struct PmGpioStandInReply {
    std::int32_t result;
    std::int32_t error;  // errno when result is negative
    std::uint32_t length;
};

}  // namespace kest::platform
