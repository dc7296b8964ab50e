// The built-in migration tables. Rows run in table order, which is not
// build order (3199 stands before 3134).
#include "internal.h"

namespace {
// Every row of the release table except its sentinel uses this event, so its migrations all run
// before services start.
constexpr UPDT_MIGRATE_EVENT kService = UPDT_MIGRATE_BEFORE_SERVICE_START;
}

extern "C" {

// A row with build 0 runs on every pass whose event matches; a row with a build runs only when
// that build is at least the build passed in. With build 2600, rows 2615 onward run and rows up to
// 2558 are skipped. Rows sharing a build, such as the two 2205 rows, each run, and any row after
// the null-fn sentinel would never be reached.
const UPDT_MIGRATION_ENTRY UPDTReleaseMigrationTable[] = {
    {0, UpdateUnlinkManUtil, kService},
    {0, UpdateUnlinkOldPHPConf, kService},
    {0, UpdateCrondConf, kService},
    {0, UpdateTimeZone, kService},
    {2170, UpdateServerCaCrt, kService},
    {2173, UpdateBkpSharesToFolders, kService},
    {2177, UpdateApacheAltPortConf, kService},
    {2178, UpdateEventPassToCrypted, kService},
    {2198, UpdateSmbPasswd, kService},
    {2201, UpdatePackageRcLinks, kService},
    {2205, UpdateEventPassCrypt, kService},
    {2205, UpdateSmsPasswdCrypt, kService},
    {2520, UpdateNtpToNtpd, kService},
    {2532, UpdateSnmpdConf, kService},
    {2534, UpdateRecycleBinConf, kService},
    {2558, UpdateMailPackageOldConf, kService},
    {2615, UpdateNtpdToNtpClient, kService},
    {2615, UpdateDomainDns, kService},
    {2636, UpdateDDNSConf, kService},
    {3199, UpdateNtpConf, kService},
    {3134, UpdateSmartTasksToTask, kService},
    {3142, UpdateGuestNetBridge, kService},
    {3157, UpdateNsswitchConf, kService},
    {3174, UpdatePoweroffTask, kService},
    {3174, UpdateTftpServiceConf, kService},
    {3186, UpdateSmbMaxProtocol, kService},
    {3187, UpdateBackupCrontabToTask, kService},
    {3202, UpdateAllBackupSchedSetting, kService},
    {0, nullptr, UPDT_MIGRATE_ALL},
};

// All rows here have build 0, so each runs whenever its event matches or the event is
// UPDT_MIGRATE_ALL. The events are mixed, so one pass per event picks out its own rows.
const UPDT_MIGRATION_ENTRY UPDTBootMigrationTable[] = {
    {0, MigrateSetConfigureToNo, UPDT_MIGRATE_BEFORE_SPACE_ASSEMBLE},
    {0, MigrateNoop, UPDT_MIGRATE_BEFORE_SERVICE_START},
    {0, MigrateCheckInfoMaxLanPort, UPDT_MIGRATE_BEFORE_NETWORK_START},
    {0, MigrateCheckDomainConf, UPDT_MIGRATE_BEFORE_SPACE_ASSEMBLE},
    {0, MigrateRemovePciWifiConf, UPDT_MIGRATE_BEFORE_NETWORK_START},
    {0, MigrateRemoveSataDeepSleep, UPDT_MIGRATE_BEFORE_SERVICE_START},
    {0, MigrateRemoveSmbMaxProtocol, UPDT_MIGRATE_BEFORE_SERVICE_START},
    {0, nullptr, UPDT_MIGRATE_ALL},
};

}  // extern "C"
