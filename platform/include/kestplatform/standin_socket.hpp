// The stand-ins that a test plays on a unix socket (the control device, md
// arrays, GPIO windows) move whole messages: a short send or receive is
// carried on, a closed peer or error is a failed exchange.
#pragma once

#include <errno.h>
#include <sys/socket.h>
#include <sys/types.h>

#include <cstddef>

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

}  // namespace kest::platform::standin
