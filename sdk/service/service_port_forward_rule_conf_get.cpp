/*
 * Hands out the KEST_PORT_FORWARD_RULE_CONF string itself, which the caller must not free.
 */
#include "port_range_internal.h"

extern "C" const char *KESTServicePortForwardRuleConfGet(void) noexcept { return KEST_PORT_FORWARD_RULE_CONF; }
