#include <cstdlib>
#include <cstring>

#include "proc/proc_internal.h"

using namespace kest::core;

extern "C" int KLIBCProcExec(const char *prog, const char *arg1, const char *arg2, const char *arg3,
                             const char *arg4) {
    // The first null argument ends the vector, as it does for execl.
    const char *argv[] = {prog, arg1, arg2, arg3, arg4, nullptr};

    // The child's environment is PATH alone; built here so that the child
    // only has to exec.
    char *path_entry = nullptr;
    if (const char *path = ::getenv("PATH")) {
        std::size_t len = std::strlen(path);
        path_entry = static_cast<char *>(mem_alloc(len + sizeof "PATH="));
        if (!path_entry) {
            KEST_SET_ERROR(KLIB_ERR_OUT_OF_MEMORY);
            return -1;
        }
        std::memcpy(path_entry, "PATH=", 5);
        std::memcpy(path_entry + 5, path, len + 1);
    }
    char *envp[] = {path_entry, nullptr};

    ChildStatusKeeper keeper;
    pid_t pid = ::fork();
    if (pid < 0) {
        mem_free(path_entry);
        KEST_SET_ERROR(KLIB_ERR_CHILD_FAILED);
        return -1;
    }
    if (pid == 0) {
        proc_child_setup();
        ::execve(prog, const_cast<char *const *>(argv), envp);
        ::_exit(255);
    }
    mem_free(path_entry);

    int status = 0;
    if (proc_wait(pid, &status) < 0) {
        if (errno == ECHILD) return 0;
        KEST_SET_ERROR(KLIB_ERR_CHILD_FAILED);
        return -1;
    }
    if (!WIFEXITED(status)) {
        KEST_SET_ERROR(KLIB_ERR_CHILD_FAILED);
        return -1;
    }
    return WEXITSTATUS(status);
}
