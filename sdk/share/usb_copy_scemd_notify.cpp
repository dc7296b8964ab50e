#include <fcntl.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "kestfd.hpp"
#include "share_internal.h"

namespace {

// Whether the process is scemd: a pid file anybody could have left must
// not make us signal another process.
bool is_scemd(int pid) {
    char path[32];
    std::snprintf(path, sizeof path, "/proc/%d/comm", pid);
    kest::UniqueFd fd(::open(path, O_RDONLY | O_CLOEXEC));
    if (!fd) return false;
    char comm[32] = {};
    const ssize_t n = ::read(fd.get(), comm, sizeof comm - 1);
    return n > 0 && std::strcmp(comm, "scemd\n") == 0;
}

}  // namespace

extern "C" int USBCopyScemdNotify(int sig) noexcept {
    if (!KLIBCConfSupportCheck("sdcopy") && !KLIBCConfSupportCheck("usbcopy")) {
        KEST_SET_ERROR(KLIB_ERR_NOT_SUPPORTED);
        return -1;
    }
    if (sig != SIGUSR1 && sig != SIGUSR2) {
        KEST_SET_ERROR(KLIB_ERR_INVALID_ARG);
        return -1;
    }
    const int pid = KLIBCProcPidFileRead(KEST_USBCOPY_SCEMD_PID_FILE);
    if (pid == -1) return -1;  // the read's code
    // Held by a descriptor, so the check and the signal reach one process
    // even if the pid is reused meanwhile.
    kest::UniqueFd pidfd(pid < 2 ? -1 : static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
    if (!pidfd || !is_scemd(pid)) {
        KEST_SET_ERROR(KLIB_ERR_NOT_FOUND);
        return -1;
    }
    if (::syscall(SYS_pidfd_send_signal, pidfd.get(), sig, nullptr, 0) != 0) {
        KEST_SET_ERROR(KLIB_ERR_SYSCALL);
        return -1;
    }
    return 0;
}
