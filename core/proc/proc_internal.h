// Helpers shared by the child-process operations. They set no error state:
// their callers do.
#pragma once

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "internal.h"

namespace kest::core {

// Puts /dev/null on descriptors 0, 1 and 2 of a freshly forked child.
inline void proc_std_to_dev_null() {
    int fd = ::open("/dev/null", O_RDWR);
    if (fd < 0) return;
    ::dup2(fd, 0);
    ::dup2(fd, 1);
    ::dup2(fd, 2);
    if (fd > 2) ::close(fd);
}

// What a child does before it execs another program: no inherited terminal
// or lock files, a session of its own, and no hold on the caller's working
// directory.
inline void proc_child_setup() {
    proc_std_to_dev_null();
    KLIBCFileLockCloseAll();
    ::setsid();
    // A child that cannot change to "/" runs on where it is.
    if (::chdir("/") != 0) return;
}

// While alive, keeps the kernel from discarding children's exit statuses:
// SA_NOCLDWAIT is cleared and an ignored SIGCHLD set back to its default
// (which also ignores the signal, but leaves the status to be collected).
// The caller's action is put back exactly as it was.
class ChildStatusKeeper {
public:
    ChildStatusKeeper() {
        if (::sigaction(SIGCHLD, nullptr, &saved_) != 0) return;
        if (!(saved_.sa_flags & SA_NOCLDWAIT) && saved_.sa_handler != SIG_IGN) return;
        struct sigaction keep = saved_;
        keep.sa_flags &= ~SA_NOCLDWAIT;
        if (!(keep.sa_flags & SA_SIGINFO) && keep.sa_handler == SIG_IGN) keep.sa_handler = SIG_DFL;
        changed_ = ::sigaction(SIGCHLD, &keep, nullptr) == 0;
    }
    ~ChildStatusKeeper() {
        if (changed_) ::sigaction(SIGCHLD, &saved_, nullptr);
    }
    ChildStatusKeeper(const ChildStatusKeeper &) = delete;
    ChildStatusKeeper &operator=(const ChildStatusKeeper &) = delete;

private:
    struct sigaction saved_ {};
    bool changed_ = false;
};

// waitpid(pid, &status, 0), repeated while interrupted. Returns waitpid's
// result; errno tells why it failed.
inline pid_t proc_wait(pid_t pid, int *status) {
    pid_t r;
    do {
        r = ::waitpid(pid, status, 0);
    } while (r < 0 && errno == EINTR);
    return r;
}

}  // namespace kest::core
