/*
 * Frees an adapter's rules list and then the record itself; a null record is ignored.
 */
#include "firewall_internal.h"

extern "C" void KESTFirewallAdapterRulesFree(KEST_FW_ADAPTER_RULES *pRules) noexcept {
    if (!pRules) return;
    KESTFirewallRulesFree(pRules->rules);
    kest::core::mem_free(pRules);
}
