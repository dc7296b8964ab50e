/*
 * Sends a power-controller command by one of two routes. On models with a second serial port, the
 * code is turned into its serial bytes and written to that port, and length and data are ignored.
 * Otherwise the code and up to 127 data bytes go in a record through the control device.
 */
#include <cerrno>
#include <cstring>

#include "hw_internal.h"
#include "platform/bios.h"
#include "platform/serial.h"

using namespace kest::sdk::hw;

namespace {

int send_serial(int code) {
    const SerialCommand cmd = serial_command(code);
    kest::UniqueFd fd(kest::platform::serial_uart2_open());
    if (!fd) {
        KEST_LOG_BARE(LOG_ERR, "open uart2 error, error=(%d)%s", errno, std::strerror(errno));
        KEST_SET_ERROR(KLIB_ERR_OPEN_FAILED);
        return -1;
    }
    if (KLIBCUartSetup(fd.get()) != 0) return -1;
    // Some commands need a pause after the line is set up: 0x5301 waits 1200 ms before "3" is
    // written.
    if (cmd.delay_ms) kest::sleep_ms(cmd.delay_ms);
    errno = 0;
    const ssize_t n = kest::platform::serial_uart2_write(fd.get(), cmd.bytes.data(), cmd.bytes.size());
    // The controller acts on whole commands: a part of one is a failure too.
    if (n != static_cast<ssize_t>(cmd.bytes.size())) {
        KEST_LOG_BARE(LOG_ERR, "write to uart2 error, error=(%d)%s", errno, std::strerror(errno));
        KEST_SET_ERROR(KLIB_ERR_WRITE_FAILED);
        return -1;
    }
    return 0;
}

}  // namespace

extern "C" int KESTExternalHWCommandSend(int code, int length, const char *data) noexcept {
    // The data check runs before the length check, so a negative length with NULL data still
    // fails.
    if (length != 0 && !data) {
        KEST_SET_ERROR(KLIB_ERR_INVALID_ARG);
        return -1;
    }
    if (length < 0) return 0;
    if (KLIBCConfSupportUart2() == 1) return send_serial(code);

    kest::platform::BiosHwCommand record{};
    record.code = code;
    record.length = length;
    // At most sizeof record.data - 1 bytes are copied, so the zero-initialised last byte stays a
    // terminator.
    const std::size_t copy = static_cast<std::size_t>(length) < sizeof record.data
                                 ? static_cast<std::size_t>(length)
                                 : sizeof record.data - 1;
    if (copy > 0) std::memcpy(record.data, data, copy);
    kest::UniqueFd fd(KESTExternalBiosOpen());
    if (!fd) return -1;
    const int rc = kest::platform::bios_hw_command(fd.get(), &record);
    if (rc < 0) {
        KEST_SET_ERROR(KLIB_ERR_IO);  // errno keeps the device's reason
        return -1;
    }
    // A non-negative result of the control request is passed back to the caller.
    return rc;
}
