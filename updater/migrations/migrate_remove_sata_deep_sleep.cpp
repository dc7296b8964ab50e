#include "migrations/migrate_internal.h"

extern "C" int MigrateRemoveSataDeepSleep(void) noexcept {
    // A model with the feature (or defaults that cannot be read) keeps it.
    if (KLIBCFileGetKeyValue(KLIB_INFO_DEFAULTS_FILE, "sata_deep_sleep_en", nullptr, 0, 0) != 0) return 0;
    // A key that is gone already is not a failure.
    if (kest::updt::info_key_remove("sata_deep_sleep_en") < 0)
        KEST_LOG_ERR("Failed to KLIBCFiIleRemoveKey: %s", "sata_deep_sleep_en");
    if (kest::updt::info_key_remove("satadeepsleeptimer") < 0)
        KEST_LOG_ERR("Failed to KLIBCFileRemoveKey: %s", "satadeepsleeptimer");
    return 0;
}
