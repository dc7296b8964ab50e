// The port-multiplier GPIO window as a file: a write selects (a key read
// of the file, its caller's, answers).
#include "kestplatform/pm_gpio_file.hpp"

#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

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

}  // namespace kest::platform::pm_gpio_file
