#include "internal.h"

extern "C" int UPDTMigrationEntryRun(const UPDT_MIGRATION_ENTRY *pEntry, unsigned int build, int event) noexcept {
    KEST_CHECK_PTR(pEntry, -1);
    if (!pEntry->fn) return 0;
    const bool event_matches = static_cast<int>(pEntry->event) == event || event == UPDT_MIGRATE_ALL;
    if (pEntry->build == 0) {
        if (!event_matches) return 0;
        if (pEntry->fn() != 0) {
            KEST_LOG_ERR("failed to update config for version: %d", static_cast<int>(build));
            return -1;
        }
        return 0;
    }
    // A versioned row applies to every system that came from its build or an
    // older one.
    if (static_cast<unsigned int>(pEntry->build) < build || !event_matches) return 0;
    KEST_LOG_ERR("update config for version: %d", pEntry->build);
    return pEntry->fn() != 0 ? -1 : 0;
}
