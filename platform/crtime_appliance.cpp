// The appliance kernel's set-creation-time call (a 32-bit x86 number).
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdio>

#include "kestplatform/file_stat.hpp"

#if !defined(__i386__)
#error "the appliance kernel's system calls exist only on its 32-bit x86 kernel"
#endif

namespace kest::platform {

// Passes path and time straight to call 402 and returns its result, 0 or -1 with errno.
int set_crtime(const char *path, const struct timespec *crtime) noexcept {
    constexpr long kNrSetCrtime = 402;
    return static_cast<int>(::syscall(kNrSetCrtime, path, crtime));
}

int set_crtime_fd(int fd, const struct timespec *crtime) noexcept {
    // "/proc/self/fd/" is 14 characters, so 32 bytes hold it with any int descriptor and the
    // terminator.
    char path[32];
    std::snprintf(path, sizeof path, "/proc/self/fd/%d", fd);
    return set_crtime(path, crtime);
}

}  // namespace kest::platform
