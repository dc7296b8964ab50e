#include <cstdlib>
#include <optional>

#include "proc/proc_internal.h"

using namespace kest::core;

extern "C" int KLIBCProcExecv(const char *prog, char *const argv[], int wait) {
    // Only a call that waits needs the status kept; a child not waited for
    // is the caller's to reap.
    std::optional<ChildStatusKeeper> keeper;
    if (wait) keeper.emplace();

    pid_t pid = ::fork();
    if (pid < 0) return -1;
    if (pid == 0) {
        proc_std_to_dev_null();
        ::execv(prog, argv);
        std::abort();
    }
    if (!wait) return 0;
    int status = 0;
    if (proc_wait(pid, &status) < 0 || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}
