// Stand-in for the md requests: an array played on a unix socket at its
// path, the real call on anything else.
#include <errno.h>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "kestplatform/standin_socket.hpp"
#include "platform/md.h"

namespace kest::platform {

namespace {

using standin::recv_all;
using standin::send_all;

bool is_socket(int fd) {
    struct stat st;
    return ::fstat(fd, &st) == 0 && S_ISSOCK(st.st_mode);
}

int exchange(int fd, unsigned long request, void *arg) {
    const std::uint32_t size = arg ? static_cast<std::uint32_t>(_IOC_SIZE(request)) : 0;
    const MdStandInRequest head{static_cast<std::uint32_t>(request), size};
    MdStandInReply reply{};
    if (!send_all(fd, &head, sizeof head) || (size > 0 && !send_all(fd, arg, size)) ||
        !recv_all(fd, &reply, sizeof reply) || reply.size > 4096) {
        errno = EIO;
        return -1;
    }
    std::vector<char> record(reply.size);
    if (reply.size > 0 && !recv_all(fd, record.data(), record.size())) {
        errno = EIO;
        return -1;
    }
    if ((_IOC_DIR(request) & _IOC_READ) && size > 0)
        std::memcpy(arg, record.data(), reply.size < size ? reply.size : size);
    if (reply.result < 0) {
        errno = reply.error;
        return -1;
    }
    return reply.result;
}

}  // namespace

int md_open(const char *path) noexcept {
    struct stat st;
    if (::stat(path, &st) != 0 || !S_ISSOCK(st.st_mode)) return ::open(path, O_RDONLY | O_CLOEXEC);
    struct sockaddr_un addr {};
    addr.sun_family = AF_UNIX;
    const std::size_t len = std::strlen(path);
    if (len >= sizeof addr.sun_path) {
        errno = ENAMETOOLONG;
        return -1;
    }
    std::memcpy(addr.sun_path, path, len + 1);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    if (::connect(fd, reinterpret_cast<struct sockaddr *>(&addr), sizeof addr) != 0) {
        const int err = errno;
        ::close(fd);
        errno = err;
        return -1;
    }
    return fd;
}

int md_request(int fd, unsigned long request, void *arg) noexcept {
    if (!is_socket(fd)) return ::ioctl(fd, request, arg);
    try {
        return exchange(fd, request, arg);
    } catch (...) {
        errno = ENOMEM;
        return -1;
    }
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
