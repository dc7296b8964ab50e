// The command runner. (The source name of its log lines is "updater_lib".)
#include <new>

#include "internal.h"
#include "kestrun.hpp"

extern "C" int UPDTExecute(const char *szCmd) noexcept {
    if (!szCmd) return -1;
    kest::Result r = kest::Result::of_start_failure(ENOMEM, false);
    try {
        r = kest::run(kest::Shell{szCmd}, kest::updt::quiet_child());
    } catch (const std::bad_alloc &) {
    }
    if (r.ok(kest::Policy::AnyNonZeroFails)) return 0;
    // A command ended by a signal has no exit code: it is reported as such,
    // never as a success.
    if (r.signaled()) {
        // The prefix's line and the log line's are one line: keep the call on it.
        KEST_LOG_ERR(KEST_FN_FMT ": failed to execute cmd=[%s], ret = -1, killed by signal %d", KEST_FN_ARGS(__func__),
                     szCmd, r.signal());
    } else {
        KEST_LOG_ERR(KEST_FN_FMT ": failed to execute cmd=[%s], ret = %d", KEST_FN_ARGS(__func__), szCmd,
                     r.exited() ? r.exit_code() : -1);
    }
    return -1;
}
