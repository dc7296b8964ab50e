/*
 * Sends one log entry to the local syslog daemon over a UNIX stream socket. The level is turned
 * into a severity. The local time, the host name and, for classes 1 to 7, the class name are then
 * gathered into a message record. KESTLogSyslogSocketWrite sends that record on a fresh
 * connection, which is shut down only after a successful write. Every failing step returns -1.
 */
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>

#include "kestlog1_internal.h"

namespace {

constexpr int kFacility = 1;  // user-level messages
constexpr int kSendSeconds = 2;

// Only info, warning and error map to a severity; any other level gives -1, which the caller
// rejects as a bad argument.
int severity(int level) {
    switch (level) {
    case KEST_LOG_LEVEL_INFO: return 6;
    case KEST_LOG_LEVEL_WARN: return 4;
    case KEST_LOG_LEVEL_ERROR: return 3;
    default: return -1;
    }
}

}  // namespace

extern "C" int KESTLogSyslogSend(int logClass, int level, const char *szText) noexcept {
    KEST_CHECK_PTR(szText, -1);
    const int sev = severity(level);
    KEST_CHECK_ARG(sev >= 0, -1);
    char when[32] = "";
    const std::time_t t = kest::sdk::kestlog1::now();
    struct tm tm {};
    if (!::localtime_r(&t, &tm) || std::strftime(when, sizeof when, "%Y-%m-%dT%H:%M:%S", &tm) == 0) {
        KEST_SET_ERROR(KLIB_ERR_SYSCALL);
        return -1;
    }
    char host[256] = "";
    // One byte less than the buffer is offered, so the zeroed last byte keeps a truncated name
    // terminated.
    if (::gethostname(host, sizeof host - 1) != 0) {
        KEST_LOG_ERR("Fail to get host name.");
        KEST_SET_ERROR(KLIB_ERR_SYSCALL);
        return -1;
    }
    const char *name = logClass >= 1 && logClass <= 7 ? kest::sdk::kestlog1::log_class(logClass)->name : "";

    kest::UniqueFd sock(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!sock) {
        KEST_LOG_ERR("Fail to create socket: %s", std::strerror(errno));
        KEST_SET_ERROR(KLIB_ERR_SYSCALL);
        return -1;
    }
    // A syslog daemon that stalls (a full backlog, a full buffer) must not
    // hold the event's writer: connect and every send wait this long at most.
    const struct timeval limit {kSendSeconds, 0};
    ::setsockopt(sock.get(), SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    struct sockaddr_un addr {};
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, KEST_SYSLOG_SOCKET, sizeof KEST_SYSLOG_SOCKET);
    if (::connect(sock.get(), reinterpret_cast<const sockaddr *>(&addr), sizeof addr) != 0) {
        KEST_LOG_ERR("Error connecting to target server: %s", std::strerror(errno));
        KEST_SET_ERROR(KLIB_ERR_SYSCALL);
        return -1;
    }
    // Priority is facility times eight plus severity: user-level (1) with an error (3) gives 11.
    const KEST_LOG_SYSLOG_MSG msg{kFacility * 8 + sev, when, host, name, szText};
    if (KESTLogSyslogSocketWrite(sock.get(), &msg) != 0) {
        KEST_LOG_ERR("Fail to write socket");
        return -1;
    }
    ::shutdown(sock.get(), SHUT_RDWR);
    return 0;
}
