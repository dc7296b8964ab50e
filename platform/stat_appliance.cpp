// The appliance kernel's extended status calls. Their numbers are 32-bit x86
// ones: on any other kernel they are free or belong to other calls.
#include <sys/syscall.h>
#include <unistd.h>

#include "kestplatform/file_stat.hpp"

#if !defined(__i386__)
#error "the appliance kernel's system calls exist only on its 32-bit x86 kernel"
#endif

namespace kest::platform {
namespace {
constexpr long kNrXstat = 419;
constexpr long kNrXfstat = 420;
constexpr long kNrXlstat = 421;
}  // namespace

int xstat(const char *path, int flags, KEST_STAT *st) noexcept {
    return static_cast<int>(::syscall(kNrXstat, path, flags, st));
}

int xfstat(int fd, int flags, KEST_STAT *st) noexcept {
    return static_cast<int>(::syscall(kNrXfstat, fd, flags, st));
}

int xlstat(const char *path, int flags, KEST_STAT *st) noexcept {
    return static_cast<int>(::syscall(kNrXlstat, path, flags, st));
}

}  // namespace kest::platform
