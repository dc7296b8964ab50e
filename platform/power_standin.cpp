// Stand-in for powering off: appends "poweroff\n" to the record file and
// never touches the machine running the tests.
#include <fcntl.h>
#include <unistd.h>

#include "platform/power.h"

namespace kest::platform {

int power_off() noexcept {
    const int fd = ::open(kPowerOffRecord, O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) return -1;
    static const char line[] = "poweroff\n";
    const bool ok = ::write(fd, line, sizeof line - 1) == static_cast<ssize_t>(sizeof line - 1);
    return ::close(fd) == 0 && ok ? 0 : -1;
}

}  // namespace kest::platform
