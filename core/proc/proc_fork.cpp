/*
 * Forks the caller: the child gets /dev/null on descriptors 0 to 2, and the parent gets the
 * child's pid.
 */
#include "proc/proc_internal.h"

extern "C" pid_t KLIBCProcFork(void) noexcept {
    pid_t pid = ::fork();
    if (pid < 0) {
        KEST_LOG_ERR("fork error, errno=%m");
        KEST_SET_ERROR(KLIB_ERR_CHILD_FAILED);
        return -1;
    }
    if (pid == 0) kest::core::proc_std_to_dev_null();
    return pid;
}
