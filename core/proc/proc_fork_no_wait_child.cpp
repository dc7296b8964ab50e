#include "proc/proc_internal.h"

using namespace kest::core;

extern "C" int KLIBCProcForkNoWaitChild(void) noexcept {
    pid_t pid = ::fork();
    if (pid < 0) {
        KEST_SET_ERROR(KLIB_ERR_CHILD_FAILED);
        return -1;
    }
    if (pid > 0) {
        // Only the intermediate child: waiting for any child could take the
        // status of one the caller is still to collect.
        int status = 0;
        proc_wait(pid, &status);
        return 1;
    }

    pid_t worker = ::fork();
    if (worker < 0) {
        KEST_LOG_ERR("Failed to fork(). errno=[%d/%m]", errno);
        ::_exit(-1);
    }
    // _exit: the caller's atexit handlers and stdio buffers are not ours.
    if (worker > 0) ::_exit(0);

    proc_std_to_dev_null();
    // Lets the caller run on before the worker starts.
    ::sleep(1);
    return 0;
}
