#include <new>

#include "kestrun.hpp"
#include "proc/proc_internal.h"

extern "C" int KLIBCProcExecv(const char *prog, char *const argv[], int wait) noexcept {
    kest::Argv command;
    try {
        // argv[0] is the caller's to choose; the program is prog.
        command.program.emplace(prog ? prog : "");
        if (argv) {
            for (char *const *a = argv; *a; ++a) command.args.emplace_back(*a);
        }
    } catch (const std::bad_alloc &) {
        return -1;
    }
    kest::Options options;
    options.input = kest::Input::DevNull;
    options.output = kest::Output::DevNull;
    options.errors = kest::Errors::DevNull;
    options.system_signals = false;
    options.abort_if_exec_fails = true;
    if (!wait) {
        // A child not waited for is the caller's to reap.
        kest::Child child = kest::spawn(command, options);
        if (child.pid() < 0) return -1;
        child.release();
        return 0;
    }
    // Only a call that waits needs the status kept.
    options.keep_status = true;
    const kest::Result r = kest::run(command, options);
    return r.exited() ? r.exit_code() : -1;
}
