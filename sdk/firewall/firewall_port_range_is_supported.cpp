/*
 * Always reports port ranges as taken, so range_item always pushes its item.
 */
#include "kestfirewall.h"

extern "C" int KESTFirewallPortRangeIsSupported(void) noexcept { return 1; }
