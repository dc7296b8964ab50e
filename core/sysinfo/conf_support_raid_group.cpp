#include "internal.h"
#include "sysinfo/sysinfo_internal.h"

extern "C" int KLIBCConfSupportRaidGroup(void) {
    static int cached = -1;
    if (cached < 0) cached = kest::core::conf_tool_says_yes("supportraidgroup");
    return cached;
}
