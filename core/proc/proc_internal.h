// Helpers shared by the child-process operations. They set no error state:
// their callers do.
#pragma once

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "internal.h"
#include "kestrun.hpp"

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

// What a child of KLIBCProcExec and KLIBCProcTimedExecWithEnv starts
// with: no inherited terminal or lock files, a session of its own, and no
// hold on the caller's working directory.
inline kest::Options exec_options() {
    kest::Options o;
    o.input = kest::Input::DevNull;
    o.output = kest::Output::DevNull;
    o.errors = kest::Errors::DevNull;
    o.child_setup = [] { KLIBCFileLockCloseAll(); };
    o.new_session = true;
    o.directory = "/";
    o.system_signals = false;
    return o;
}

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
