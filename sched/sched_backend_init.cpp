/*
 * Fills the shared registry once from a fixed table of back ends: each slot is zeroed, given its
 * id, then handed to that back end's init with its name. A failing init or too many entries logs,
 * resets count to 0 and returns -1 with initialised still false, so the next call starts over;
 * after one success, later calls return 0 at once.
 */
#include "backends/backends_internal.h"

using namespace kest::sched;

extern "C" int KESTSchedBackendInit(void) noexcept {
    struct Entry {
        int id;
        const char *name;
        const char *init_name;
        int (*init)(const char *, KEST_SCHED_BACKEND *) noexcept;
    };
    static const Entry entries[] = {
        {KEST_SCHED_BACKEND_SCHEDULE, "kestschedule", "kestschedule_init", kestschedule_init},
        {KEST_SCHED_BACKEND_AUTOPOWER, "kestautopower", "kestautopower_init", kestautopower_init},
    };
    Registry &r = registry();
    if (r.initialised) return 0;
    r.count = 0;
    for (const Entry &e : entries) {
        if (r.count >= kMaxBackends) {
            KEST_LOG_ERR("Too many backends");
            r.count = 0;
            return -1;
        }
        KEST_SCHED_BACKEND &slot = r.slots[r.count];
        slot = KEST_SCHED_BACKEND{};
        slot.id = e.id;
        if (e.init(e.name, &slot) < 0) {
            KEST_LOG_ERR("Backend init failed on backends %s.", e.init_name);
            r.count = 0;
            return -1;
        }
        ++r.count;
    }
    r.initialised = true;
    return 0;
}
