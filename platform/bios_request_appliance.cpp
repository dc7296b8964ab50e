// The appliance kernel's hardware-control requests.
#include <sys/ioctl.h>

#include "platform/bios.h"

namespace kest::platform {

int bios_request(int fd, unsigned long request, void *arg) noexcept { return ::ioctl(fd, request, arg); }

}  // namespace kest::platform
