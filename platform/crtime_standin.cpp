// Stand-in for the appliance kernel's set-creation-time call (402): the time
// is kept in a user extended attribute that the status stand-in reads back.
#include <sys/xattr.h>

#include <cstdint>

#include "kestplatform/file_stat.hpp"
#include "kestplatform/standin_xattr.hpp"

namespace kest::platform {

namespace {
void encode(const struct timespec *crtime, unsigned char buf[8]) {
    const auto sec = static_cast<std::uint32_t>(crtime->tv_sec);
    const auto nsec = static_cast<std::uint32_t>(crtime->tv_nsec);
    for (int i = 0; i < 4; ++i) {
        buf[i] = static_cast<unsigned char>(sec >> (8 * i));
        buf[4 + i] = static_cast<unsigned char>(nsec >> (8 * i));
    }
}
}  // namespace

int set_crtime(const char *path, const struct timespec *crtime) noexcept {
    unsigned char buf[8];
    encode(crtime, buf);
    return ::setxattr(path, standin::kCrtimeAttr, buf, sizeof buf, 0);
}

int set_crtime_fd(int fd, const struct timespec *crtime) noexcept {
    unsigned char buf[8];
    encode(crtime, buf);
    return ::fsetxattr(fd, standin::kCrtimeAttr, buf, sizeof buf, 0);
}

}  // namespace kest::platform
