// The port-multiplier GPIO window as a file: a write selects, a key read
// answers.
#include "kestplatform/pm_gpio_file.hpp"

#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include <string.h>

#include <cstring>

#include "kestcore.h"

namespace kest::platform::pm_gpio_file {

int write(const char *path, const char *text, std::size_t length) noexcept {
    const int fd = ::open(path, O_WRONLY | O_CLOEXEC);
    if (fd < 0) return -1;
    ssize_t n;
    do {
        n = ::write(fd, text, length);
    } while (n < 0 && errno == EINTR);
    const int err = errno;
    ::close(fd);
    errno = err;
    return n < 0 ? -1 : static_cast<int>(n);
}

int read(const char *path, char *out, std::size_t size) noexcept {
    char value[64] = {};
    const int rc = KLIBCFileGetKeyValue(path, "gpio", value, sizeof value, 0);
    if (rc < 0) {
        errno = EIO;
        return -1;
    }
    if (rc == 0) return 0;
    if (size == 0) return 1;
    const std::size_t len = ::strnlen(value, size - 1);
    std::memcpy(out, value, len);
    out[len] = '\0';
    return 1;
}

}  // namespace kest::platform::pm_gpio_file
