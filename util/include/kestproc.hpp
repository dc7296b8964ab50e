// Whether a system daemon runs, as the library itself asks it. Any user may
// start a process whose arguments read like a daemon's ("[nfsd]",
// "/sbin/dhcpcd", "winbindd"); only root's process of that name is the
// daemon. And this process's own id, asked of the kernel once per process.
// Private to the project; never installed.
#pragma once

#include <sys/types.h>

namespace kest {

// getpid() without a system call on every use: kept, and asked again in
// every child fork() makes. A child made by a bare clone (no fork()) would
// see its parent's; nothing in this project makes one.
pid_t self_pid();

// 1 when a process whose real and effective uid are 0 runs under the
// command name comm (the kernel's name of what it executed, at most 15
// characters, as /proc/<pid>/stat gives it; a kernel thread's name without
// ps's brackets), 0 when none does, -1 with errno when /proc cannot be
// listed. Arguments are never looked at: anyone may set them.
int root_process_running(const char *comm);

}  // namespace kest
