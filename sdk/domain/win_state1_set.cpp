/*
 * Records a step's outcome in the domain state file under the step's own key. When no error of the
 * current run is held, it also stores the step and text as the winstate_func and winstate_error
 * pair.
 */
#include <cstring>

#include "domain_internal.h"

namespace {

bool is_prefix_of(const char *value, const char *word) {
    // True when value begins word, e.g. "sta" against "start"; a longer value such as "starting"
    // is not.
    return std::strncmp(value, word, std::strlen(value)) == 0;
}

}  // namespace

extern "C" int KESTWinState1Set(const char *szStep, const char *szText) noexcept {
    KEST_CHECK_PTR(szStep, -1);
    KEST_CHECK_PTR(szText, -1);
    if (KLIBCFileSetKeyValue(KEST_DOMAIN_STATE_FILE, szStep, szText, nullptr) < 0) return -1;
    // A run keeps its first error until the next run records "start".
    if (std::strcmp(szText, "start") != 0) {
        char current[1024] = "";
        // An error is any stored text that does not begin "start" or "success"; the pair is then
        // left alone, although the step's own key was already written above.
        if (KLIBCFileGetKeyValue(KEST_DOMAIN_STATE_FILE, "winstate_error", current, sizeof current, 0) > 0 &&
            !is_prefix_of(current, "start") && !is_prefix_of(current, "success"))
            return 0;
    }
    if (KLIBCFileSetKeyValue(KEST_DOMAIN_STATE_FILE, "winstate_func", szStep, nullptr) < 0) return -1;
    if (KLIBCFileSetKeyValue(KEST_DOMAIN_STATE_FILE, "winstate_error", szText, nullptr) < 0) return -1;
    return 0;
}
