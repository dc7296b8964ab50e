// The stand-ins that a test plays on a unix socket (the control device, md
// arrays, GPIO windows) move whole messages: a short send or receive is
// carried on, a closed peer or error is a failed exchange.
#pragma once

#include <errno.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/types.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

namespace kest::platform::standin {

inline bool send_all(int fd, const void *data, std::size_t size) noexcept {
    const auto *p = static_cast<const char *>(data);
    while (size > 0) {
        const ssize_t n = ::send(fd, p, size, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        p += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

inline bool recv_all(int fd, void *data, std::size_t size) noexcept {
    auto *p = static_cast<char *>(data);
    while (size > 0) {
        const ssize_t n = ::recv(fd, p, size, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        p += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

// A stream connection to whoever plays the socket at path; -1 with errno.
inline int connect_player(const char *path) noexcept {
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

// One request of an ioctl played on the socket: Request {request, size} and
// the record's bytes go out, Reply {result, error, size} and what the device
// leaves in the record come back (into arg when the request reads). A reply
// record over max_record bytes is a failed exchange.
template <class Request, class Reply>
int ioctl_exchange(int fd, unsigned long request, void *arg, std::uint32_t max_record) noexcept {
    const std::uint32_t size = arg ? static_cast<std::uint32_t>(_IOC_SIZE(request)) : 0;
    const Request head{static_cast<std::uint32_t>(request), size};
    Reply reply{};
    if (!send_all(fd, &head, sizeof head) || (size > 0 && !send_all(fd, arg, size)) ||
        !recv_all(fd, &reply, sizeof reply) || reply.size > max_record) {
        errno = EIO;
        return -1;
    }
    std::vector<char> record;
    try {
        record.resize(reply.size);
    } catch (...) {
        errno = ENOMEM;
        return -1;
    }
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

}  // namespace kest::platform::standin
