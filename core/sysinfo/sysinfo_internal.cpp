/*
 * Runs /bin/get_key_value on the defaults file with stdout captured and stderr discarded, and
 * reads a leading "yes" as 1. It also takes the kestinfo write lock, exclusive and non-blocking
 * with a 5 passed as the second argument, and then clears stale temporaries of kestinfo.conf in
 * /etc.
 */
#include "sysinfo/sysinfo_internal.h"

#include <sys/file.h>

#include <cstring>
#include <string>
#include <string_view>

#include "internal.h"
#include "kestrewrite.hpp"
#include "kestrun.hpp"
#include "kestshell.hpp"

namespace kest::core {

int conf_tool_says_yes(const char *key) {
    const kest::Argv command({"/bin/get_key_value", KLIB_INFO_DEFAULTS_FILE, key});
    kest::Options options;
    options.output = kest::Output::Capture;
    options.errors = kest::Errors::DevNull;
    options.system_signals = false;
    const kest::Result r = kest::run(command, options);
    // Only a run that never started is logged; errno takes the run's error so that %m names it.
    if (r.not_started() && !r.exec_failed()) {
        errno = r.error();
        std::string cmd;
        // Rebuilds a printable, shell-quoted command line for the log.
        for (const std::string &arg : command.args) {
            if (!cmd.empty()) cmd += ' ';
            cmd += kest::shell_quote_if_needed(arg);
        }
        KEST_LOG_ERR("Failed to popen cmd = '%s', errno=%m", cmd.c_str());
        return 0;
    }
    // The first line starts with "yes".
    return r.output().compare(0, 3, "yes") == 0 ? 1 : 0;
}

int info_write_lock() {
    if (KLIBCFileLock(KLIB_LOCK_KESTINFO | LOCK_EX | LOCK_NB, 5) < 0) {
        KEST_LOG_ERR("Failed to lock kestinfo " KEST_ERR_FMT, KEST_ERR_ARGS);
        return -1;
    }
    // Done only once the lock is held.
    kest::remove_stale_temporaries("/etc", [](std::string_view target) { return target == "kestinfo.conf"; });
    return 0;
}

}  // namespace kest::core
