#include <errno.h>
#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <syslog.h>
#include <time.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

#include "kestdiag.hpp"

namespace kest::diag {

namespace {

constexpr char kLogSocket[] = "/dev/log";

// Anyone may fill /dev/log's queue, and a stalled log daemon stops reading
// it: a line waits this long at most, and while lines are being dropped
// the next ones do not wait at all.
constexpr int kWaitMs = 1000;

struct Sender {
    pthread_mutex_t mutex = PTHREAD_MUTEX_INITIALIZER;
    int fd = -1;
    int type = SOCK_DGRAM;
    pid_t owner = 0;           // the process that connected: a forked child connects anew
    unsigned long dropped = 0;  // lines lost since the last one that went
};

Sender g_sender;

void disconnect(Sender &s) {
    if (s.fd >= 0) ::close(s.fd);
    s.fd = -1;
}

bool connect_socket(Sender &s) {
    const pid_t self = ::getpid();
    if (s.fd >= 0 && s.owner == self) return true;
    // A descriptor inherited from the parent is the parent's to close.
    s.fd = -1;
    struct sockaddr_un addr {};
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, kLogSocket, sizeof kLogSocket);
    for (int type : {SOCK_DGRAM, SOCK_STREAM}) {
        const int fd = ::socket(AF_UNIX, type | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        if (fd < 0) return false;
        // Non-blocking: a stream listener with a full backlog refuses at once.
        if (::connect(fd, reinterpret_cast<const sockaddr *>(&addr), sizeof addr) == 0) {
            s.fd = fd;
            s.type = type;
            s.owner = self;
            return true;
        }
        const int err = errno;
        ::close(fd);
        if (err != EPROTOTYPE) return false;
    }
    return false;
}

long ms_left(const struct timespec &deadline) {
    struct timespec now {};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return (deadline.tv_sec - now.tv_sec) * 1000 + (deadline.tv_nsec - now.tv_nsec) / 1000000;
}

// One record, waiting for room until the deadline (not at all when lines
// are being dropped already). A stream record ends with its NUL, as the C
// library sends it.
bool send_record(Sender &s, const char *record, std::size_t size, const struct timespec &deadline) {
    const std::size_t len = size + (s.type == SOCK_STREAM ? 1 : 0);
    std::size_t sent = 0;
    for (bool retried = false;;) {
        if (!connect_socket(s)) return false;
        const ssize_t n = ::send(s.fd, record + sent, len - sent, MSG_DONTWAIT | MSG_NOSIGNAL);
        if (n >= 0) {
            sent += static_cast<std::size_t>(n);
            if (sent == len) return true;
            if (s.type == SOCK_DGRAM) return false;
            continue;
        }
        if (errno == EINTR) continue;
        if (errno == EAGAIN) {
            const long left = s.dropped ? 0 : ms_left(deadline);
            if (left <= 0) {
                // Half a stream record would run into the next one.
                if (sent) disconnect(s);
                return false;
            }
            struct pollfd p {s.fd, POLLOUT, 0};
            ::poll(&p, 1, static_cast<int>(left));
            continue;
        }
        // Not ours any more (someone closed every descriptor): forget it.
        if (errno == EBADF || errno == ENOTSOCK) s.fd = -1;
        // The log daemon restarted: its new socket, once.
        disconnect(s);
        if (retried || sent) return false;
        retried = true;
    }
}

// "<pri>Mmm dd hh:mm:ss ident: ", the header the C library's syslog writes
// (C locale, local time, the program's short name).
std::string header(int pri) {
    static const char *const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    const time_t now = ::time(nullptr);
    struct tm tm {};
    ::localtime_r(&now, &tm);
    char text[96];
    std::snprintf(text, sizeof text, "<%d>%s %2d %02d:%02d:%02d ", pri, kMonths[tm.tm_mon % 12], tm.tm_mday,
                  tm.tm_hour, tm.tm_min, tm.tm_sec);
    return std::string(text) + program_invocation_short_name + ": ";
}

}  // namespace

void log_line(int pri, const char *fmt, ...) noexcept {
    const int saved = errno;
    // What the C library's syslog does with a priority and the program's mask.
    pri &= LOG_PRIMASK | LOG_FACMASK;
    if (!(LOG_MASK(LOG_PRI(pri)) & ::setlogmask(0))) return;
    if ((pri & LOG_FACMASK) == 0) pri |= LOG_USER;

    try {
        std::string line = header(pri);
        const std::size_t head = line.size();
        char text[1024];
        va_list args;
        va_start(args, fmt);
        errno = saved;  // for %m
        const int n = std::vsnprintf(text, sizeof text, fmt, args);
        va_end(args);
        if (n < 0) {
            errno = saved;
            return;
        }
        if (static_cast<std::size_t>(n) < sizeof text) {
            line.append(text, static_cast<std::size_t>(n));
        } else {
            line.resize(head + static_cast<std::size_t>(n) + 1);
            va_start(args, fmt);
            errno = saved;
            std::vsnprintf(line.data() + head, static_cast<std::size_t>(n) + 1, fmt, args);
            va_end(args);
            line.resize(head + static_cast<std::size_t>(n));
        }

        struct timespec deadline {};
        ::clock_gettime(CLOCK_MONOTONIC, &deadline);
        deadline.tv_sec += kWaitMs / 1000;
        deadline.tv_nsec += (kWaitMs % 1000) * 1000000L;
        if (deadline.tv_nsec >= 1000000000L) {
            deadline.tv_sec += 1;
            deadline.tv_nsec -= 1000000000L;
        }

        const std::string note_head = header((pri & LOG_FACMASK) | LOG_WARNING);
        Sender &s = g_sender;
        pthread_mutex_lock(&s.mutex);
        if (s.dropped) {
            char note[512];
            const int len = std::snprintf(note, sizeof note, "%s%lu log lines were dropped: the log socket was full",
                                          note_head.c_str(), s.dropped);
            if (len > 0 && static_cast<std::size_t>(len) < sizeof note &&
                send_record(s, note, static_cast<std::size_t>(len), deadline))
                s.dropped = 0;
        }
        if (s.dropped || !send_record(s, line.c_str(), line.size(), deadline)) ++s.dropped;
        pthread_mutex_unlock(&s.mutex);
    } catch (...) {
        // No memory for the line: it is lost like one the socket had no room for.
    }
    errno = saved;
}

}  // namespace kest::diag
