/*
 * Turns an event name into its migration event, reads the build number from the version file, and
 * runs the two given migration tables for that build and event. Returns 0 on success, or -1 on bad
 * input or a failed run.
 */
#include <cstdlib>
#include <cstring>

#include "internal.h"

namespace {

struct EventName {
    const char *name;
    UPDT_MIGRATE_EVENT event;
};

constexpr EventName kEvents[] = {
    {"before_network_start", UPDT_MIGRATE_BEFORE_NETWORK_START},
    {"before_space_assemble", UPDT_MIGRATE_BEFORE_SPACE_ASSEMBLE},
    {"before_scemd_start", UPDT_MIGRATE_BEFORE_SCEMD_START},
    {"before_service_start", UPDT_MIGRATE_BEFORE_SERVICE_START},
    {"all", UPDT_MIGRATE_ALL},
};

}  // namespace

extern "C" int UPDTConfigUpgradeWithTables(const char *szVersionFile, const char *szEvent,
                                           int blBothTables, const UPDT_MIGRATION_ENTRY *pFirst,
                                           const UPDT_MIGRATION_ENTRY *pSecond) noexcept {
    if (!szVersionFile || !*szVersionFile || !szEvent) {
        KEST_LOG_ERR("bad parameters");
        return -1;
    }
    // An unknown name leaves event at 0, which is rejected below as a bad parameter.
    int event = 0;
    for (const EventName &e : kEvents)
        if (std::strcmp(szEvent, e.name) == 0) event = e.event;
    if (event == 0) {
        KEST_LOG_ERR("bad parameters: %s", szEvent);
        return -1;
    }
    char build[64] = "";
    // Only a positive result is taken as a found build number.
    if (KLIBCFileGetKeyValue(szVersionFile, "buildnumber", build, sizeof build, 0) <= 0) {
        KEST_LOG_ERR("failed to get buildnumber from %s", szVersionFile);
        return -1;
    }
    // strtol stops at the first non-digit, so "25000abc" gives 25000, and a value that does not
    // start with digits gives 0, which is rejected next.
    const unsigned int number = static_cast<unsigned int>(std::strtol(build, nullptr, 10));
    if (number == 0) {
        KEST_LOG_ERR("bad original version number: %s, event: %s", build, szEvent);
        return -1;
    }
    KEST_LOG_ERR("Original version number before upgrade: %s, event: %s", build, szEvent);
    // Any nonzero result from the table run becomes -1.
    return UPDTMigrationTablesRun(pFirst, pSecond, number, event, blBothTables) != 0 ? -1 : 0;
}
