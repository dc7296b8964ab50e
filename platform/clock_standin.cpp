// Stand-in for setting the kernel's time zone: the value goes to a record
// file ("<minutes west>\n"), never to the kernel of the machine running the
// tests.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>

#include "platform/clock.h"

namespace kest::platform {

int clock_kernel_zone_set(int minutes_west) noexcept {
    const int fd = ::open(kKernelZoneRecord, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) return -1;
    char text[16];
    const int n = std::snprintf(text, sizeof text, "%d\n", minutes_west);
    const bool ok = ::write(fd, text, static_cast<size_t>(n)) == n;
    return ::close(fd) == 0 && ok ? 0 : -1;
}

}  // namespace kest::platform
