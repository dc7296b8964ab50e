/*
 * Reads each support flag from the defaults file into g_flags, storing 1 only for a value of "yes"
 * in any case, while keeping the caller's error state.
 */
#include <strings.h>

#include "index_internal.h"

namespace {
// Ordered as the Flag enum, whose values index both arrays.
constexpr const char *kFlagKeys[kest::sdk::index::kFlagCount] = {
    "supportfileindex", "supportphotopersonal", "supportmoviehaven", "supportmediaservice", "supportphoto"};
}  // namespace

extern "C" int KESTIndexSupportFlagsLoad() noexcept {
    using namespace kest::sdk::index;
    // An absent key means "no", not a failure of the caller's operation.
    ErrorKeep keep;
    for (int i = 0; i < kFlagCount; ++i) {
        char value[16] = "";
        g_flags[i] = KLIBCFileGetKeyValue(KLIB_INFO_DEFAULTS_FILE, kFlagKeys[i], value, sizeof value, 0) > 0 &&
                             ::strcasecmp(value, "yes") == 0
                         ? 1
                         : 0;
    }
    return 0;
}
