/*
 * Allocates a zeroed rule whose ports field points to a zeroed 1024-byte buffer; *ppRule must be
 * null on entry, and if either allocation fails both are freed and *ppRule is left unchanged.
 */
#include "firewall_internal.h"

extern "C" int KESTFirewallBufRuleInit(KEST_FW_RULES **ppRule) noexcept {
    if (!ppRule || *ppRule) {
        KEST_SET_ERROR(KLIB_ERR_INVALID_ARG);
        return -1;
    }
    auto *rule = static_cast<KEST_FW_RULES *>(kest::core::mem_calloc(1, sizeof(KEST_FW_RULES)));
    char *ports = static_cast<char *>(kest::core::mem_calloc(1, 1024));
    if (!rule || !ports) {
        kest::core::mem_free(rule);
        kest::core::mem_free(ports);
        KEST_SET_ERROR(KLIB_ERR_OUT_OF_MEMORY);
        return -1;
    }
    rule->ports = ports;
    *ppRule = rule;
    return 0;
}
