/*
 * Caches whether the get_key_value tool answers "yes" for supportraidgroup; -1 marks a key not yet
 * asked.
 */
#include "internal.h"
#include "sysinfo/sysinfo_internal.h"
#include "kestguard.hpp"

namespace {

int conf_support_raid_group() {
    static int cached = -1;
    if (cached < 0) cached = kest::core::conf_tool_says_yes("supportraidgroup");
    return cached;
}

}  // namespace

extern "C" int KLIBCConfSupportRaidGroup(void) noexcept {
    return KEST_GUARDED(0, conf_support_raid_group());
}
