#include <poll.h>

#include <algorithm>
#include <array>
#include <cstdarg>
#include <chrono>
#include <new>
#include <optional>

#include "kestrun.hpp"
#include "proc/proc_internal.h"

using namespace kest::core;

namespace {

constexpr int kMaxArgs = 30;
// Far beyond any real limit; keeps the deadline arithmetic from overflowing.
constexpr unsigned long kLongestTimeout = 10ul * 365 * 24 * 3600;

// The self-pipe the SIGCHLD handler writes to: process-wide, one pair at a
// time, since a signal handler can reach nothing else.
int g_sigchld_pipe[2] = {-1, -1};

extern "C" void on_sigchld(int) {
    int saved = errno;
    if (g_sigchld_pipe[1] >= 0) {
        const char zero = 0;
        ssize_t n = ::write(g_sigchld_pipe[1], &zero, 1);
        (void)n;  // a full pipe already says "look again"
    }
    errno = saved;
}

void drain(int fd) {
    char buf[4096];
    while (::read(fd, buf, sizeof buf) > 0) {
    }
}

// Installs the handler and the pipe, and puts both back on every return.
class SigchldWatch {
public:
    bool open() {
        if (::pipe2(g_sigchld_pipe, O_NONBLOCK | O_CLOEXEC) != 0) {
            g_sigchld_pipe[0] = g_sigchld_pipe[1] = -1;
            return false;
        }
        struct sigaction sa {};
        sa.sa_handler = on_sigchld;
        sigemptyset(&sa.sa_mask);
        sa.sa_flags = 0;  // no SA_NOCLDWAIT: the status is ours to collect
        installed_ = ::sigaction(SIGCHLD, &sa, &saved_) == 0;
        return installed_;
    }
    int read_end() const { return g_sigchld_pipe[0]; }
    ~SigchldWatch() {
        if (installed_) ::sigaction(SIGCHLD, &saved_, nullptr);
        for (int &fd : g_sigchld_pipe) {
            if (fd >= 0) ::close(fd);
            fd = -1;
        }
    }

private:
    struct sigaction saved_ {};
    bool installed_ = false;
};

}  // namespace

extern "C" int KLIBCProcTimedExecWithEnv(unsigned long ulSecTimeout, const char *szfProg, ...) noexcept {
    KEST_CHECK_ARG(0 < ulSecTimeout, -1);
    KEST_CHECK_PTR(szfProg, -1);
    KEST_CHECK_ARG(0 != *szfProg, -1);

    std::array<char *, kMaxArgs + 2> argv{};
    argv[0] = const_cast<char *>(szfProg);
    int nArgs = 0;
    va_list ap;
    va_start(ap, szfProg);
    while (char *arg = va_arg(ap, char *)) {
        if (nArgs == kMaxArgs) {
            ++nArgs;
            break;
        }
        argv[static_cast<std::size_t>(++nArgs)] = arg;
    }
    va_end(ap);
    // A command cut short is another command: refuse rather than run it.
    KEST_CHECK_ARG(kMaxArgs >= nArgs, -1);

    SigchldWatch watch;
    if (!watch.open()) {
        KEST_SET_ERROR(KLIB_ERR_OPEN_FAILED);
        return -1;
    }

    using Clock = std::chrono::steady_clock;
    const Clock::time_point deadline =
        Clock::now() + std::chrono::seconds(std::min(ulSecTimeout, kLongestTimeout));

    kest::Argv command;
    try {
        command.args.assign(argv.begin(), argv.begin() + nArgs + 1);
    } catch (const std::bad_alloc &) {
        KEST_SET_ERROR(KLIB_ERR_OUT_OF_MEMORY);
        return -1;
    }
    kest::Child child = kest::spawn(command, exec_options());

    // Wait for our child's SIGCHLD or the deadline. A wake-up may be another
    // child's signal, so only a collected status ends the wait early.
    std::optional<kest::Result> done;
    while (!(done = child.try_wait())) {
        auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) {
            child.kill(SIGTERM);
            child.kill(SIGKILL);
            (void)child.wait();
            KEST_SET_ERROR(KLIB_ERR_CHILD_TIMEOUT);
            return -1;
        }
        struct pollfd p {watch.read_end(), POLLIN, 0};
        int n = ::poll(&p, 1, static_cast<int>(std::min<long long>(left, 60'000)));
        if (n > 0) {
            drain(watch.read_end());
        } else if (n < 0 && errno != EINTR) {
            child.kill(SIGKILL);
            (void)child.wait();
            KEST_SET_ERROR(KLIB_ERR_CHILD_FAILED);
            return -1;
        }
    }
    if (done->exited()) return done->exit_code();
    if (done->exec_failed()) return 255;
    if (done->lost() && done->error() == ECHILD) return 0;
    KEST_SET_ERROR(KLIB_ERR_CHILD_FAILED);
    return -1;
}
