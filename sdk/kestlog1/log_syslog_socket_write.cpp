/*
 * Formats one "<priority>time class text" record into a zeroed fixed-size buffer and blanks its
 * control characters. It then sends the whole buffer, NUL padding included, retrying interrupted
 * sends.
 */
#include <sys/socket.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "kestlog1_internal.h"

extern "C" int KESTLogSyslogSocketWrite(int fdSocket, const KEST_LOG_SYSLOG_MSG *pMsg) noexcept {
    KEST_CHECK_PTR(pMsg, -1);
    KEST_CHECK_ARG(pMsg->szTime && pMsg->szHost && pMsg->szText, -1);
    char line[KEST_LOG_SYSLOG_SIZE] = {};
    std::snprintf(line, sizeof line, "<%i>%s %s %s", pMsg->priority, pMsg->szTime,
                  pMsg->szClass ? pMsg->szClass : "", pMsg->szText);
    // A line break or other control character would forge a second entry.
    kest::sdk::kestlog1::blank_controls(line);
    for (std::size_t sent = 0; sent < sizeof line;) {
        const ssize_t n = ::send(fdSocket, line + sent, sizeof line - sent, MSG_NOSIGNAL);
        // An interrupted send is retried; a zero return would never advance the loop, so it fails
        // like an error.
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            KEST_LOG_ERR("Fail to send syslog message to socket: %s", std::strerror(errno));
            KEST_SET_ERROR(KLIB_ERR_INVALID_ARG);
            return -1;
        }
        sent += static_cast<std::size_t>(n);
    }
    return 0;
}
