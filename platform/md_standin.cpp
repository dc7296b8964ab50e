// Stand-in for the md requests: an array played on a unix socket at its
// path, the real call on anything else.
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <cstdint>

#include "kestplatform/standin_socket.hpp"
#include "platform/md.h"

namespace kest::platform {

namespace {

bool is_socket(int fd) {
    struct stat st;
    return ::fstat(fd, &st) == 0 && S_ISSOCK(st.st_mode);
}

}  // namespace

int md_open(const char *path) noexcept {
    struct stat st;
    if (::stat(path, &st) != 0 || !S_ISSOCK(st.st_mode)) return ::open(path, O_RDONLY | O_CLOEXEC);
    return standin::connect_player(path);
}

int md_request(int fd, unsigned long request, void *arg) noexcept {
    if (!is_socket(fd)) return ::ioctl(fd, request, arg);
    return standin::ioctl_exchange<MdStandInRequest, MdStandInReply>(fd, request, arg, 4096);
}

int md_device_number(int fd, dev_t *number) noexcept {
    if (!is_socket(fd)) {
        struct stat st;
        if (::fstat(fd, &st) != 0) return -1;
        *number = st.st_rdev;
        return 0;
    }
    std::uint64_t packed = 0;
    if (md_request(fd, kMdStandInDeviceNumber, &packed) < 0) return -1;
    *number = makedev(static_cast<unsigned>(packed >> 32), static_cast<unsigned>(packed & 0xFFFFFFFFu));
    return 0;
}

}  // namespace kest::platform
