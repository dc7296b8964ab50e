#include <sys/stat.h>
#include <unistd.h>

#include "firewall_internal.h"

extern "C" int KESTFirewallRulesReload(const char *szDir, const int *pSwitch) noexcept {
    if (!szDir || !pSwitch) {
        KEST_SET_ERROR(KLIB_ERR_INVALID_ARG);
        return -1;
    }
    // The core's runner answers 255 for a program it cannot execute, which
    // would read as a script that ran: only what can run is started.
    struct stat st;
    int ret = -1;
    if (::stat(KEST_FIREWALL_SCRIPT, &st) != 0 || !S_ISREG(st.st_mode) || ::access(KEST_FIREWALL_SCRIPT, X_OK) != 0) {
        KEST_SET_ERROR(KLIB_ERR_NO_SUCH_FILE);
    } else {
        ret = KLIBCProcExec(KEST_FIREWALL_SCRIPT, "force-reload", *pSwitch ? "1" : "0", szDir, nullptr);
    }
    if (ret < 0) {
        KEST_LOG_ERR("Failed to do command '" KEST_FIREWALL_SCRIPT " force-reload %s'. ret=%d", szDir, ret);
        return -1;
    }
    return 0;
}
