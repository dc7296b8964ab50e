#include "kestfirewall.h"
#include "kestrun.hpp"
#include "kestserviceconf.h"
#include "port_range_internal.h"

extern "C" int KESTServiceConfServRestart(int mask) noexcept {
    if (mask < 1 || mask > 31) {
        KEST_SET_ERROR(KLIB_ERR_INVALID_ARG);
        KEST_LOG_ERR("Invalid Argument!!");
        return -1;
    }
    if ((mask & KEST_SERVICE_CONF_RESTART_FIREWALL) && KESTFirewallEtcRulesReload() != 0) return -1;
    if (mask & KEST_SERVICE_CONF_RESTART_ROUTER) {
        // Its output on a pipe of its own, as for --set, no shell between.
        kest::Options opts;
        opts.output = kest::Output::Capture;
        if (!kest::run(kest::Argv{{KEST_ROUTER_TOOL, "--hup"}}, opts).ok(kest::Policy::AnyNonZeroFails)) {
            KEST_SET_ERROR(KLIB_ERR_CHILD_FAILED);
            KEST_LOG_ERR("%s failed!" KEST_ERR_FMT, KEST_ROUTER_TOOL " --hup", KEST_ERR_ARGS);
            return -1;
        }
    }
    if (mask & (KEST_SERVICE_CONF_RESTART_FIREWALL | KEST_SERVICE_CONF_RESTART_ROUTER)) {
        // Service control leaves out a script that cannot run; the relay
        // daemon must have been reloaded.
        const int handled = KLIBNetService(static_cast<int>(KEST_SERVICE_RELAYD), KEST_SERVICE_RELOAD, nullptr);
        if (handled == -1 || !(handled & 0x100000)) {
            if (handled != -1) KEST_SET_ERROR(KLIB_ERR_NO_SUCH_FILE);
            KEST_LOG_ERR("Failed to reload the relay daemon" KEST_ERR_FMT, KEST_ERR_ARGS);
            return -1;
        }
    }
    return 0;
}
