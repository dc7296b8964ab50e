/*
 * Returns 1 when signal 0 reaches the pid or is refused only for permission.
 */
#include "proc/proc_internal.h"

extern "C" int KLIBCProcIsAliveByPid(pid_t pid) noexcept {
    return (::kill(pid, 0) == 0 || errno == EPERM) ? 1 : 0;
}
