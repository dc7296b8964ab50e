/*
 * Runs prog with up to four arguments through kest::run and maps the outcome to a return value. A
 * normal exit gives its exit code and a failed exec gives 255. A lost status with ECHILD gives 0,
 * and anything else gives -1 with an error set.
 */
#include <cstdlib>
#include <new>

#include "kestrun.hpp"
#include "proc/proc_internal.h"

using namespace kest::core;

extern "C" int KLIBCProcExec(const char *prog, const char *arg1, const char *arg2, const char *arg3,
                             const char *arg4) noexcept {
    kest::Argv argv;
    kest::Options options = exec_options();
    try {
        // The first null argument ends the vector.
        argv.args.emplace_back(prog ? prog : "");
        // With arg1 "a", arg2 null and arg3 "c", the vector is {prog, "a"}.
        for (const char *arg : {arg1, arg2, arg3, arg4}) {
            if (!arg) break;
            argv.args.emplace_back(arg);
        }
        // The child's environment is PATH alone.
        options.environment.emplace();
        // Without PATH in this process, the child's environment is empty.
        if (const char *path = ::getenv("PATH")) options.environment->push_back(std::string("PATH=") + path);
    } catch (const std::bad_alloc &) {
        KEST_SET_ERROR(KLIB_ERR_OUT_OF_MEMORY);
        return -1;
    }
    options.keep_status = true;

    const kest::Result r = kest::run(argv, options);
    if (r.exited()) return r.exit_code();
    if (r.exec_failed()) return 255;
    if (r.lost() && r.error() == ECHILD) return 0;
    KEST_SET_ERROR(KLIB_ERR_CHILD_FAILED);
    return -1;
}
