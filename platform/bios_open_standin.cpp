// Stand-in for the hardware-control device: a unix stream socket at its path
// is connected to; anything else is opened as the device would be.
#include <fcntl.h>
#include <sys/stat.h>

#include "kestplatform/standin_socket.hpp"
#include "platform/bios.h"

namespace kest::platform {

int bios_open() noexcept {
    struct stat st;
    if (::stat(kBiosDevice, &st) != 0 || !S_ISSOCK(st.st_mode))
        return ::open(kBiosDevice, O_RDWR | O_CLOEXEC);
    return standin::connect_player(kBiosDevice);
}

}  // namespace kest::platform
