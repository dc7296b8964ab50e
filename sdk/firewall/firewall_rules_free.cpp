/*
 * Walks the rule chain, freeing each rule's ports text and then the rule; null does nothing.
 */
#include "firewall_internal.h"

extern "C" void KESTFirewallRulesFree(KEST_FW_RULES *pRules) noexcept {
    while (pRules) {
        KEST_FW_RULES *next = pRules->next;
        kest::core::mem_free(pRules->ports);
        kest::core::mem_free(pRules);
        pRules = next;
    }
}
