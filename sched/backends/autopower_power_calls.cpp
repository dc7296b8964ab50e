/*
 * Holds the one PowerCalls table, which starts out pointing at the hardware module's functions.
 */
#include "autopower_internal.h"

namespace kest::sched {

PowerCalls &power_calls() noexcept {
    static PowerCalls calls{::KESTAutoPowerConfGet, ::KESTAutoPowerConfSet, ::KESTAutoPowerOnSet};
    return calls;
}

}  // namespace kest::sched
