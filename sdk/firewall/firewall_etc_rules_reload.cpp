/*
 * Reloads the firewall rules from KEST_FIREWALL_RULES_DIR with a flag of 0.
 */
#include "firewall_internal.h"

extern "C" int KESTFirewallEtcRulesReload(void) noexcept {
    const int off = 0;
    return KESTFirewallRulesReload(KEST_FIREWALL_RULES_DIR, &off);
}
