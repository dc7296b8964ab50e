/*
 * Runs the config migration with the release table first and the boot table second.
 */
#include "internal.h"

extern "C" int UPDTConfigUpgrade(const char *szVersionFile, const char *szEvent, int blBothTables) noexcept {
    return UPDTConfigUpgradeWithTables(szVersionFile, szEvent, blBothTables, UPDTReleaseMigrationTable,
                                       UPDTBootMigrationTable);
}
