/*
 * Holds a writable pointer through which the in-use port check looks up bound ports; it starts as
 * KESTNetGetPortUsedInRange.
 */
#include "kestnet.h"
#include "port_range_internal.h"

namespace kest::sdk::service {

PortUsedInRangeFn KESTNetGetPortUsedInRange_fn = KESTNetGetPortUsedInRange;

}  // namespace kest::sdk::service
