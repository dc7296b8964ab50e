// Stand-in for the hardware-control requests: exchanged with whoever plays
// the device on the socket that bios_open connected to.
#include <errno.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "kestplatform/standin_socket.hpp"
#include "platform/bios.h"

namespace kest::platform {

using standin::recv_all;
using standin::send_all;

int bios_request(int fd, unsigned long request, void *arg) noexcept {
    struct stat st;
    if (::fstat(fd, &st) != 0) return -1;
    if (!S_ISSOCK(st.st_mode)) {
        errno = ENOTTY;
        return -1;
    }
    const std::uint32_t size = arg ? static_cast<std::uint32_t>(_IOC_SIZE(request)) : 0;
    const BiosStandInRequest head{static_cast<std::uint32_t>(request), size};
    BiosStandInReply reply{};
    if (!send_all(fd, &head, sizeof head) || (size > 0 && !send_all(fd, arg, size)) ||
        !recv_all(fd, &reply, sizeof reply)) {
        errno = EIO;
        return -1;
    }
    std::vector<char> record;
    try {
        record.resize(reply.size);
    } catch (...) {
        errno = ENOMEM;
        return -1;
    }
    if (reply.size > 0 && !recv_all(fd, record.data(), record.size())) {
        errno = EIO;
        return -1;
    }
    if ((_IOC_DIR(request) & _IOC_READ) && size > 0)
        std::memcpy(arg, record.data(), reply.size < size ? reply.size : size);
    if (reply.result < 0) {
        errno = reply.error;
        return -1;
    }
    return reply.result;
}

}  // namespace kest::platform
