#include "sysinfo/sysinfo_internal.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "internal.h"

namespace kest::core {

int conf_tool_says_yes(const char *key) {
    // The key is one of our own fixed names, never outside input.
    std::string cmd = std::string("/bin/get_key_value ") + KLIB_INFO_DEFAULTS_FILE + " " + key;
    FILE *fp = ::popen(cmd.c_str(), "r");
    if (!fp) {
        KEST_LOG_ERR("Failed to popen cmd = '%s', errno=%m", cmd.c_str());
        return 0;
    }
    char line[8] = {};  // up to 7 bytes of the first line
    bool yes = std::fgets(line, sizeof line, fp) && std::strncmp(line, "yes", 3) == 0;
    ::pclose(fp);
    return yes ? 1 : 0;
}

}  // namespace kest::core
