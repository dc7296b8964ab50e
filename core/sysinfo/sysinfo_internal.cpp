#include "sysinfo/sysinfo_internal.h"

#include <cstring>
#include <string>

#include "internal.h"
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
    if (r.not_started() && !r.exec_failed()) {
        errno = r.error();
        std::string cmd;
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

}  // namespace kest::core
