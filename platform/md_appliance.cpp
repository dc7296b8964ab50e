// The appliance kernel's md requests.
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>

#include "platform/md.h"

namespace kest::platform {

int md_open(const char *path) noexcept { return ::open(path, O_RDONLY | O_CLOEXEC); }

// Passes the ioctl's result through unchanged, any non-negative value included.
int md_request(int fd, unsigned long request, void *arg) noexcept { return ::ioctl(fd, request, arg); }

// The array's device number is fstat's st_rdev; when fstat fails, *number is left untouched.
int md_device_number(int fd, dev_t *number) noexcept {
    struct stat st;
    if (::fstat(fd, &st) != 0) return -1;
    *number = st.st_rdev;
    return 0;
}

}  // namespace kest::platform
