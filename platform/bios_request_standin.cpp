// Stand-in for the hardware-control requests: exchanged with whoever plays
// the device on the socket that bios_open connected to.
#include <errno.h>
#include <sys/stat.h>

#include <cstdint>
#include <limits>

#include "kestplatform/standin_socket.hpp"
#include "platform/bios.h"

namespace kest::platform {

int bios_request(int fd, unsigned long request, void *arg) noexcept {
    struct stat st;
    if (::fstat(fd, &st) != 0) return -1;
    if (!S_ISSOCK(st.st_mode)) {
        errno = ENOTTY;
        return -1;
    }
    return standin::ioctl_exchange<BiosStandInRequest, BiosStandInReply>(fd, request, arg,
                                                                         std::numeric_limits<std::uint32_t>::max());
}

}  // namespace kest::platform
