/*
 * Claims every id in the power range, whether or not an entry exists for it.
 */
#include "autopower_internal.h"

namespace kest::sched {

int kestautopower_owns_id(long id) noexcept { return kestautopower_get_psched_from_id(id, nullptr, nullptr); }

}  // namespace kest::sched
