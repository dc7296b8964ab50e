#include "kestrun.hpp"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <new>
#include <utility>

extern char **environ;

namespace kest {

namespace detail {

// This process's signal state from before run() changed it, for the child
// to start with.
struct SavedSignals {
    struct sigaction intr {};
    struct sigaction quit {};
    sigset_t mask{};
};

}  // namespace detail

namespace {

// Everything the child needs, built before the fork: after it the child only
// moves descriptors and execs.
struct Prepared {
    const char *path = nullptr;
    std::vector<std::string> shell_args;
    std::vector<char *> argv;
    std::vector<char *> envp;
    char *const *env = nullptr;
    const Call *call = nullptr;
    bool shell = false;
    // The report pipe and the descriptors inherited, ascending, unique.
    std::vector<int> kept;
};

void prepare(const Command &command, const Options &options, Prepared &p) {
    if (const auto *a = std::get_if<Argv>(&command)) {
        for (const std::string &arg : a->args) p.argv.push_back(const_cast<char *>(arg.c_str()));
        p.path = a->program ? a->program->c_str() : a->args.front().c_str();
    } else if (const auto *s = std::get_if<Shell>(&command)) {
        p.shell = true;
        p.path = "/bin/sh";
        for (const char *arg : {"sh", "-c"}) p.argv.push_back(const_cast<char *>(arg));
        p.argv.push_back(const_cast<char *>(s->line.c_str()));
    } else {
        p.call = &std::get<Call>(command);
    }
    p.argv.push_back(nullptr);
    // Room for the report pipe too, added once it exists.
    p.kept.reserve(options.inherit_fds.size() + 1);
    for (const int fd : options.inherit_fds)
        if (fd > 2) p.kept.push_back(fd);
    p.env = environ;
    if (options.environment) {
        for (const std::string &e : *options.environment) p.envp.push_back(const_cast<char *>(e.c_str()));
        p.envp.push_back(nullptr);
        p.env = p.envp.data();
    }
}

void close_from(unsigned first, unsigned last) {
    if (first > last) return;
    if (::close_range(first, last, 0) == 0) return;
    const long max = ::sysconf(_SC_OPEN_MAX);
    const unsigned top = max > 0 && max < 65536 ? static_cast<unsigned>(max) : 65536u;
    for (unsigned fd = first; fd <= last && fd < top; ++fd) ::close(static_cast<int>(fd));
}

// How the child is made. A child that only puts descriptors in place and
// executes borrows this process's memory until its exec (vfork): no page
// tables are copied, which a fork of a large process pays for on every
// command. A Call or a setup hook runs code of ours in the child and gets a
// copy of its own (fork), as does a child asked to abort, which must not
// take the C library's locks in memory it shares.
bool borrows_memory(const Prepared &p, const Options &o) { return !p.call && !o.child_setup && !o.abort_if_exec_fails; }

// In a child that borrows the parent's memory, a handler of the parent's
// would run on that memory: every caught signal goes back to its default
// (the exec would reset it anyway), while all are still blocked.
void default_caught_signals() {
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    for (int sig = 1; sig < NSIG; ++sig) {
        struct sigaction now {};
        if (sig == SIGKILL || sig == SIGSTOP || ::sigaction(sig, nullptr, &now) != 0) continue;
        if (now.sa_handler != SIG_DFL && now.sa_handler != SIG_IGN) ::sigaction(sig, &dfl, nullptr);
    }
}

// The child's side: its descriptors, session, directory and signals, then
// the program. Failing to execute it is reported through report_fd. A child
// that borrows memory starts with every signal blocked and ends with
// start_mask. It may run in a vfork child, on the parent's memory and
// stack: nothing here may allocate, take a lock or log (another thread of
// the parent may hold malloc's or syslog's lock), only system calls and
// what Prepared already holds.
[[noreturn]] void child_main(const Prepared &p, const Options &o, int capture_fd, int report_fd,
                             const detail::SavedSignals *saved, const sigset_t *start_mask) {
    if (start_mask) default_caught_signals();
    const bool need_null =
        (o.input_fd < 0 && o.input == Input::DevNull) || (o.output_fd < 0 && o.output == Output::DevNull) || o.errors == Errors::DevNull;
    const int null_fd = need_null ? ::open("/dev/null", O_RDWR | O_CLOEXEC) : -1;
    int source[3] = {-1, -1, -1};
    if (o.input_fd >= 0) {
        source[0] = o.input_fd;
    } else if (o.input == Input::DevNull) {
        source[0] = null_fd;
    }
    if (o.output_fd >= 0) {
        source[1] = o.output_fd;
    } else if (o.output == Output::Capture) {
        source[1] = capture_fd;
    } else if (o.output == Output::DevNull) {
        source[1] = null_fd;
    }
    if (o.errors == Errors::DevNull) source[2] = null_fd;
    // Lifted above 2 first, so that putting one in place cannot overwrite
    // another that happens to sit there.
    for (int &fd : source)
        if (fd >= 0) fd = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
    for (int i = 0; i < 3; ++i)
        if (source[i] >= 0) ::dup2(source[i], i);
    if (o.errors == Errors::ToOutput) ::dup2(1, 2);
    for (int fd : source)
        if (fd >= 0) ::close(fd);
    // One of 0 to 2 may have been put in place over them.
    if (null_fd > 2) ::close(null_fd);
    if (capture_fd > 2) ::close(capture_fd);

    if (o.child_setup) o.child_setup();
    if (o.new_session) ::setsid();
    if (o.directory && ::chdir(o.directory) != 0) {
        // runs on where it is
    }
    if (saved) {
        if (start_mask) {
            // Ignored stays ignored; a handler is not the child's to run.
            struct sigaction dfl {};
            dfl.sa_handler = SIG_DFL;
            ::sigaction(SIGINT, saved->intr.sa_handler == SIG_IGN ? &saved->intr : &dfl, nullptr);
            ::sigaction(SIGQUIT, saved->quit.sa_handler == SIG_IGN ? &saved->quit : &dfl, nullptr);
        } else {
            ::sigaction(SIGINT, &saved->intr, nullptr);
            ::sigaction(SIGQUIT, &saved->quit, nullptr);
        }
        ::sigprocmask(SIG_SETMASK, &saved->mask, nullptr);
    } else if (start_mask) {
        ::sigprocmask(SIG_SETMASK, start_mask, nullptr);
    }
    if (o.close_other_fds) {
        // Around the report pipe and every descriptor kept, in order.
        unsigned from = 3;
        for (const int keep : p.kept) {
            close_from(from, static_cast<unsigned>(keep) - 1);
            from = static_cast<unsigned>(keep) + 1;
        }
        close_from(from, UINT_MAX);
    }
    for (const int fd : o.inherit_fds)
        if (fd > 2) ::fcntl(fd, F_SETFD, 0);

    if (p.call) {
        ::close(report_fd);  // started
        int code = 255;
        try {
            code = p.call->fn();
        } catch (...) {
        }
        exit_child(code);
    }
    ::execve(p.path, p.argv.data(), p.env);
    const int err = errno;
    ssize_t n = ::write(report_fd, &err, sizeof err);
    (void)n;
    if (o.abort_if_exec_fails) std::abort();
    ::_exit(127);
}

// The child that borrows this process's memory, with every signal blocked
// from before it is made until it has reset them (the caller's mask comes
// back here once the child has executed or ended). Apart, so that nothing of
// the caller's frame lives across vfork().
pid_t vfork_child(const Prepared &p, const Options &o, const int capture[2], const int report[2],
                  const detail::SavedSignals *saved) {
    sigset_t all, mask;
    ::sigfillset(&all);
    ::pthread_sigmask(SIG_SETMASK, &all, &mask);
    const pid_t pid = ::vfork();
    if (pid == 0) {
        ::close(report[0]);
        if (capture[0] >= 0) ::close(capture[0]);
        child_main(p, o, capture[1], report[1], saved, &mask);
    }
    const int err = errno;
    ::pthread_sigmask(SIG_SETMASK, &mask, nullptr);
    errno = err;
    return pid;
}

// system(3)'s treatment of the caller's signals while it waits.
class SystemSignals {
public:
    explicit SystemSignals(bool on) {
        if (!on) return;
        struct sigaction ignore {};
        ignore.sa_handler = SIG_IGN;
        sigemptyset(&ignore.sa_mask);
        ::sigaction(SIGINT, &ignore, &saved_.intr);
        ::sigaction(SIGQUIT, &ignore, &saved_.quit);
        sigset_t chld;
        sigemptyset(&chld);
        sigaddset(&chld, SIGCHLD);
        ::sigprocmask(SIG_BLOCK, &chld, &saved_.mask);
        on_ = true;
    }
    ~SystemSignals() {
        if (!on_) return;
        ::sigaction(SIGINT, &saved_.intr, nullptr);
        ::sigaction(SIGQUIT, &saved_.quit, nullptr);
        ::sigprocmask(SIG_SETMASK, &saved_.mask, nullptr);
    }
    SystemSignals(const SystemSignals &) = delete;
    SystemSignals &operator=(const SystemSignals &) = delete;
    const detail::SavedSignals *saved() const { return on_ ? &saved_ : nullptr; }

private:
    detail::SavedSignals saved_;
    bool on_ = false;
};

// Keeps the kernel from discarding the child's status: SA_NOCLDWAIT is
// cleared and an ignored SIGCHLD set back to its default (which also
// ignores the signal, but leaves the status to be collected).
class StatusKeeper {
public:
    explicit StatusKeeper(bool on) {
        if (!on || ::sigaction(SIGCHLD, nullptr, &saved_) != 0) return;
        if (!(saved_.sa_flags & SA_NOCLDWAIT) && saved_.sa_handler != SIG_IGN) return;
        struct sigaction keep = saved_;
        keep.sa_flags &= ~SA_NOCLDWAIT;
        if (!(keep.sa_flags & SA_SIGINFO) && keep.sa_handler == SIG_IGN) keep.sa_handler = SIG_DFL;
        changed_ = ::sigaction(SIGCHLD, &keep, nullptr) == 0;
    }
    ~StatusKeeper() {
        if (changed_) ::sigaction(SIGCHLD, &saved_, nullptr);
    }
    StatusKeeper(const StatusKeeper &) = delete;
    StatusKeeper &operator=(const StatusKeeper &) = delete;

private:
    struct sigaction saved_ {};
    bool changed_ = false;
};

}  // namespace

// ---- Result ----

Result Result::of_status(int status) {
    Result r;
    r.status_ = status;
    if (WIFEXITED(status)) {
        r.kind_ = Kind::Exited;
        r.code_ = WEXITSTATUS(status);
    } else {
        r.kind_ = Kind::Signaled;
        r.signal_ = WTERMSIG(status);
    }
    return r;
}

Result Result::of_start_failure(int error, bool exec_failed) {
    Result r;
    r.kind_ = Kind::NotStarted;
    r.error_ = error;
    r.exec_failed_ = exec_failed;
    return r;
}

Result Result::of_lost(int error) {
    Result r;
    r.kind_ = Kind::Lost;
    r.error_ = error;
    return r;
}

bool Result::ok(Policy policy) const {
    switch (policy) {
    case Policy::AnyNonZeroFails:
        return exited() && code_ == 0;
    case Policy::OnlyShellStartFails:
        return exited() || signaled() || exec_failed();
    }
    return false;
}

int Result::exit_code() const {
    if (exited()) return code_;
    if (exec_failed()) return error_ == ENOENT ? 127 : 126;
    return -1;
}

int Result::shell_code() const { return signaled() ? 128 + signal_ : exit_code(); }

int Result::wait_status() const {
    if (exited() || signaled()) return status_;
    if (exec_failed()) return exit_code() << 8;
    return -1;
}

// ---- Child ----

Child::Child(Child &&other) noexcept
    : pid_(std::exchange(other.pid_, -1)),
      exec_error_(other.exec_error_),
      shell_(other.shell_),
      capture_fd_(std::exchange(other.capture_fd_, -1)),
      done_(std::move(other.done_)),
      output_(std::move(other.output_)) {}

Child &Child::operator=(Child &&other) noexcept {
    if (this != &other) {
        Child gone(std::move(*this));
        pid_ = std::exchange(other.pid_, -1);
        exec_error_ = other.exec_error_;
        shell_ = other.shell_;
        capture_fd_ = std::exchange(other.capture_fd_, -1);
        done_ = std::move(other.done_);
        output_ = std::move(other.output_);
    }
    return *this;
}

Child::~Child() {
    close_capture();
    if (pid_ > 0) {
        int status;
        while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
    }
}

void Child::close_capture() {
    if (capture_fd_ >= 0) ::close(capture_fd_);
    capture_fd_ = -1;
}

Result Child::finish(int status) {
    pid_ = -1;
    // A shell that cannot be executed is "exited with 127", as system(3)
    // has it.
    Result r = exec_error_ != 0 && !shell_ ? Result::of_start_failure(exec_error_, true) : Result::of_status(status);
    r.output() = std::move(output_);
    output_.clear();
    done_ = r;
    return r;
}

std::optional<Result> Child::try_wait() {
    if (done_) return done_;
    if (pid_ <= 0) return Result::of_lost(ECHILD);
    for (;;) {
        int status = 0;
        const pid_t r = ::waitpid(pid_, &status, WNOHANG);
        if (r == 0) return std::nullopt;
        if (r == pid_) return finish(status);
        if (errno == EINTR) continue;
        pid_ = -1;
        done_ = Result::of_lost(errno);
        return done_;
    }
}

Result Child::wait() {
    if (capture_fd_ >= 0) {
        char buf[4096];
        try {
            for (;;) {
                const ssize_t n = ::read(capture_fd_, buf, sizeof buf);
                if (n > 0) {
                    output_.append(buf, static_cast<std::size_t>(n));
                } else if (n == 0 || errno != EINTR) {
                    break;
                }
            }
        } catch (...) {
            close_capture();
            (void)wait();
            throw;
        }
        close_capture();
    }
    if (done_) return *done_;
    if (pid_ <= 0) return Result::of_lost(ECHILD);
    for (;;) {
        int status = 0;
        const pid_t r = ::waitpid(pid_, &status, 0);
        if (r == pid_) return finish(status);
        if (r < 0 && errno == EINTR) continue;
        const int err = errno;
        pid_ = -1;
        done_ = Result::of_lost(err);
        return *done_;
    }
}

int Child::kill(int sig) const {
    if (pid_ <= 0 || done_) {
        errno = ESRCH;
        return -1;
    }
    return ::kill(pid_, sig);
}

pid_t Child::release() {
    close_capture();
    const pid_t pid = std::exchange(pid_, -1);
    if (!done_) done_ = Result::of_lost(ECHILD);
    return pid;
}

// ---- spawn and run ----

Child detail::spawn_child(const Command &command, const Options &options, const SavedSignals *saved) {
    Child child;
    auto fail = [&child](int err) {
        child.done_ = Result::of_start_failure(err, false);
        return std::move(child);
    };
    if (const auto *a = std::get_if<Argv>(&command); a && a->args.empty() && !a->program) return fail(EINVAL);
    if (const auto *c = std::get_if<Call>(&command); c && !c->fn) return fail(EINVAL);

    Prepared p;
    try {
        prepare(command, options, p);
    } catch (const std::bad_alloc &) {
        return fail(ENOMEM);
    }
    int report[2];
    if (::pipe2(report, O_CLOEXEC) != 0) return fail(errno);
    p.kept.push_back(report[1]);
    std::sort(p.kept.begin(), p.kept.end());
    p.kept.erase(std::unique(p.kept.begin(), p.kept.end()), p.kept.end());
    int capture[2] = {-1, -1};
    const bool capturing = options.output_fd < 0 && options.output == Output::Capture;
    if (capturing && ::pipe2(capture, O_CLOEXEC) != 0) {
        const int err = errno;
        ::close(report[0]);
        ::close(report[1]);
        return fail(err);
    }

    pid_t pid;
    if (borrows_memory(p, options)) {
        pid = vfork_child(p, options, capture, report, saved);
    } else {
        pid = ::fork();
        if (pid == 0) {
            ::close(report[0]);
            if (capture[0] >= 0) ::close(capture[0]);
            child_main(p, options, capture[1], report[1], saved, nullptr);
        }
    }
    const int fork_error = errno;
    ::close(report[1]);
    if (capture[1] >= 0) ::close(capture[1]);
    if (pid < 0) {
        ::close(report[0]);
        if (capture[0] >= 0) ::close(capture[0]);
        return fail(fork_error);
    }

    child.pid_ = pid;
    child.shell_ = p.shell;
    child.capture_fd_ = capture[0];
    // Closed by the exec (or by a Call child before its work): nothing to
    // read. An errno otherwise.
    int err = 0;
    ssize_t n;
    do {
        n = ::read(report[0], &err, sizeof err);
    } while (n < 0 && errno == EINTR);
    ::close(report[0]);
    if (n == static_cast<ssize_t>(sizeof err) && err != 0) child.exec_error_ = err;
    return child;
}

Child spawn(const Command &command, const Options &options) { return detail::spawn_child(command, options, nullptr); }

Result run(const Command &command, const Options &options) {
    SystemSignals signals(options.system_signals);
    StatusKeeper keeper(options.keep_status);
    Child child = detail::spawn_child(command, options, signals.saved());
    return child.wait();
}

}  // namespace kest
