// The raw-flash requests as the appliance kernel takes them.
#include <sys/ioctl.h>

#include "platform/mtd.h"

namespace kest::platform {

const char *mtd_device_list() noexcept { return "/proc/mtd"; }

int mtd_request(int fd, unsigned long request, void *arg) noexcept {
    return ::ioctl(fd, request, arg) < 0 ? -1 : 0;
}

}  // namespace kest::platform
