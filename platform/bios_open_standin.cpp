// Stand-in for the hardware-control device: a unix stream socket at its path
// is connected to; anything else is opened as the device would be.
#include <errno.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>

#include "platform/bios.h"

namespace kest::platform {

int bios_open() noexcept {
    struct stat st;
    if (::stat(kBiosDevice, &st) != 0 || !S_ISSOCK(st.st_mode))
        return ::open(kBiosDevice, O_RDWR | O_CLOEXEC);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    struct sockaddr_un addr {};
    addr.sun_family = AF_UNIX;
    static_assert(sizeof kBiosDevice <= sizeof addr.sun_path);
    std::memcpy(addr.sun_path, kBiosDevice, sizeof kBiosDevice);
    if (::connect(fd, reinterpret_cast<struct sockaddr *>(&addr), sizeof addr) != 0) {
        const int err = errno;
        ::close(fd);
        errno = err;
        return -1;
    }
    return fd;
}

}  // namespace kest::platform
