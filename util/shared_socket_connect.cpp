#include <fcntl.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstring>

#include "kestdiag.hpp"
#include "kestshared.hpp"

namespace kest {

UniqueFd shared_socket_connect(const char *path, int timeout_ms) {
    struct sockaddr_un addr {};
    const std::size_t n = std::strlen(path);
    if (n >= sizeof addr.sun_path) {
        errno = ENAMETOOLONG;
        return {};
    }
    // Non-blocking for the connect: a listener whose backlog is full (nobody
    // accepts, as anyone's listener at the name may do) is not answering, and
    // the peer check comes at once instead of after a wait for room.
    UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!fd) return {};
    const struct timeval limit {timeout_ms / 1000, static_cast<suseconds_t>(timeout_ms % 1000) * 1000};
    if (::setsockopt(fd.get(), SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit) != 0 ||
        ::setsockopt(fd.get(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit) != 0)
        return {};
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, path, n);
    // The family and the path's bytes, no terminator: the length the
    // system's daemons are asked with.
    const auto len = static_cast<socklen_t>(offsetof(struct sockaddr_un, sun_path) + n);
    int rc;
    while ((rc = ::connect(fd.get(), reinterpret_cast<const sockaddr *>(&addr), len)) != 0 && errno == EINTR) {
    }
    if (rc != 0) {
        if (errno == EAGAIN || errno == EINPROGRESS) errno = ETIMEDOUT;
        return {};
    }
    // Sends and receives wait again, each within the time-outs.
    const int fl = ::fcntl(fd.get(), F_GETFL);
    if (fl < 0 || ::fcntl(fd.get(), F_SETFL, fl & ~O_NONBLOCK) != 0) return {};
    // Whoever called listen() on the socket: anyone may bind the name first.
    struct ucred peer {};
    socklen_t size = sizeof peer;
    if (::getsockopt(fd.get(), SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0) return {};
    if (peer.uid != 0 && peer.uid != ::geteuid()) {
        KEST_LOG_ERR("%s is not a socket of root's own (uid %u): ignored", path, static_cast<unsigned>(peer.uid));
        errno = EPERM;
        return {};
    }
    return fd;
}

}  // namespace kest
