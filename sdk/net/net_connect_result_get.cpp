/*
 * Answers 1 only when the socket is in either select set and SO_ERROR reports no pending error. An
 * out-of-range descriptor, absence from both sets or a failed query answers 0.
 */
#include <sys/socket.h>

#include "net_internal.h"

extern "C" int KESTNetConnectResultGet(int sock, fd_set *pReadSet, fd_set *pWriteSet) noexcept {
    // FD_ISSET beyond the set's size reads past it.
    if (sock < 0 || sock >= FD_SETSIZE) return 0;
    const bool in_set = (pReadSet && FD_ISSET(sock, pReadSet)) || (pWriteSet && FD_ISSET(sock, pWriteSet));
    if (!in_set) return 0;
    int error = 0;
    socklen_t len = sizeof error;
    if (::getsockopt(sock, SOL_SOCKET, SO_ERROR, &error, &len) != 0) return 0;
    return error == 0 ? 1 : 0;
}
