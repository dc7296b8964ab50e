#include "plugin_internal.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

#include "kestfd.hpp"
#include "kestrun.hpp"

namespace kest::sdk::plugin {

namespace {

// The interface versions the system supports, ended by a null row.
constexpr KEST_PLUGIN_MODULE kModules[] = {
    {"share", 2, 0},
    {"user", 1, 0},
    {"service", 1, 0},
    {"net", 1, 0},
    {"group", 1, 0},
    {"task_scheduler", 1, 0},
    {"dirsvs", 1, 0},
    {nullptr, -1, -1},
};

constexpr std::size_t kLineMax = 1023;

using Clock = std::chrono::steady_clock;

int ms_left(Clock::time_point deadline) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
}

// Reads up to the first line feed, kLineMax bytes or the end of the output,
// whichever comes first. False when the deadline passed first.
bool read_first_line(int fd, Clock::time_point deadline, std::string &out) {
    char buf[kLineMax];
    for (;;) {
        const int left = ms_left(deadline);
        if (left == 0) return false;
        struct pollfd p {fd, POLLIN, 0};
        const int n = ::poll(&p, 1, left);
        if (n < 0 && errno == EINTR) continue;
        if (n == 0) return false;
        if (n < 0) return true;  // nothing more to be had: take what came
        const ssize_t got = ::read(fd, buf, kLineMax - out.size());
        if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (got <= 0) return true;
        out.append(buf, static_cast<std::size_t>(got));
        const std::size_t lf = out.find('\n');
        if (lf != std::string::npos) {
            out.resize(lf);
            return true;
        }
        if (out.size() == kLineMax) return true;
    }
}

// Reaps the child once it ends. False when the deadline passed first.
bool wait_until(Child &child, Clock::time_point deadline) {
    // Readable once the child ends (glibc's wrapper lacks C linkage in C++).
    UniqueFd exited(static_cast<int>(::syscall(SYS_pidfd_open, child.pid(), 0)));
    for (;;) {
        if (child.try_wait()) return true;
        const int left = ms_left(deadline);
        if (left == 0) return false;
        if (exited) {
            struct pollfd p {exited.get(), POLLIN, 0};
            (void)::poll(&p, 1, left);
        } else {
            (void)::poll(nullptr, 0, left < 10 ? left : 10);
        }
    }
}

}  // namespace

const KEST_PLUGIN_MODULE *module_find(const char *module) {
    for (const KEST_PLUGIN_MODULE *m = kModules; m->module; ++m)
        if (std::strcmp(m->module, module) == 0) return m;
    return nullptr;
}

int version_query(const std::string &path, std::string &line) {
    line.clear();
    int pipe_fds[2];
    if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return KLIB_ERR_OPEN_FAILED;
    UniqueFd from_child(pipe_fds[0]);
    UniqueFd to_parent(pipe_fds[1]);

    // The path is one argument whatever it holds: a script's name never
    // reaches a shell. A session of its own lets a hung query be killed
    // with everything it started.
    Options o;
    o.input = Input::DevNull;
    o.output_fd = to_parent.get();
    o.errors = Errors::DevNull;
    o.close_other_fds = true;
    o.new_session = true;
    o.child_setup = [] { KLIBCFileLockCloseAll(); };
    o.system_signals = false;
    const Clock::time_point deadline = Clock::now() + std::chrono::seconds(kScriptSeconds);
    Child child = spawn(Argv{{path, "--sdk-mod-ver"}}, o);
    to_parent.reset();
    // A program that cannot be executed has a child and answers nothing.
    if (child.pid() < 0) return KLIB_ERR_OPEN_FAILED;

    const pid_t pid = child.pid();
    const bool answered = read_first_line(from_child.get(), deadline, line);
    from_child.reset();
    if (!answered || !wait_until(child, deadline)) {
        ::kill(-pid, SIGKILL);
        child.kill(SIGKILL);
        (void)child.wait();
        line.clear();
        return KLIB_ERR_CHILD_TIMEOUT;
    }
    return line.empty() ? KLIB_ERR_READ_FAILED : 0;
}

}  // namespace kest::sdk::plugin
