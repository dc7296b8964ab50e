// The power-schedule calls of the hardware module, reached through one
// table so the back end can be built and tested before that module offers
// them. The defaults report the schedule as not available.
#include "autopower_internal.h"

namespace kest::sched {

namespace {
int conf_get(int, int, PowerSched *) {
    KEST_LOG_ERR("Power schedule not available");
    KEST_SET_ERROR(KLIB_ERR_NO_SUCH_FILE);
    return -1;
}
int conf_set(int, int, const PowerSched *) {
    KEST_LOG_ERR("Power schedule not available");
    KEST_SET_ERROR(KLIB_ERR_NO_SUCH_FILE);
    return -1;
}
int on_set() {
    KEST_LOG_ERR("Power schedule not available");
    KEST_SET_ERROR(KLIB_ERR_NO_SUCH_FILE);
    return -1;
}
}  // namespace

PowerCalls &power_calls() noexcept {
    static PowerCalls calls{conf_get, conf_set, on_set};
    return calls;
}

}  // namespace kest::sched
