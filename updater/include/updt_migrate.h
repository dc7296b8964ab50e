#ifndef UPDT_MIGRATE_H
#define UPDT_MIGRATE_H

#include <kestcore.h>

KLIB_BEGIN_DECLS

/* ---- Migration engine ----
 *
 * A migration carries a setting of an older release forward. It takes no
 * arguments and returns 0 or -1; it logs its own failures and recognises
 * work already done, so running it again changes nothing. */

/* The boot-time event a row belongs to; UPDT_MIGRATE_ALL as the running
 * event matches every row. */
typedef enum {
    UPDT_MIGRATE_BEFORE_NETWORK_START = 1,
    UPDT_MIGRATE_BEFORE_SPACE_ASSEMBLE = 2,
    UPDT_MIGRATE_BEFORE_SCEMD_START = 3,
    UPDT_MIGRATE_BEFORE_SERVICE_START = 4,
    UPDT_MIGRATE_ALL = 5
} UPDT_MIGRATE_EVENT;

typedef int (*UPDT_MIGRATION_FN)(void);

/* One table row. build is compared as unsigned; 0 ties the row to no build.
 * A row whose fn is NULL ends a table (build 0, event UPDT_MIGRATE_ALL). */
typedef struct {
    int build;
    UPDT_MIGRATION_FN fn;
    UPDT_MIGRATE_EVENT event;
} UPDT_MIGRATION_ENTRY;

/* The built-in tables: the release migrations (every row
 * before_service_start) and the boot-time checks (every row build 0). */
KLIB_API extern const UPDT_MIGRATION_ENTRY UPDTReleaseMigrationTable[];
KLIB_API extern const UPDT_MIGRATION_ENTRY UPDTBootMigrationTable[];

/* Reads buildnumber from szVersionFile and runs the rows of the built-in
 * tables (the second only with blBothTables) that the event szEvent
 * ("before_network_start", "before_space_assemble", "before_scemd_start",
 * "before_service_start" or "all") and that build select. 0 when every
 * selected migration succeeded; -1 when one failed or on bad input. */
KLIB_API int UPDTConfigUpgrade(const char *szVersionFile, const char *szEvent, int blBothTables) KLIB_NOEXCEPT;

/* UPDTConfigUpgrade over the given tables (pSecond walked only with
 * blBothTables; either may be NULL). */
KLIB_API int UPDTConfigUpgradeWithTables(const char *szVersionFile, const char *szEvent,
                                         int blBothTables, const UPDT_MIGRATION_ENTRY *pFirst,
                                         const UPDT_MIGRATION_ENTRY *pSecond) KLIB_NOEXCEPT;

/* Runs UPDTMigrationEntryRun on every row of pFirst and, with blBoth, of
 * pSecond, in table order; a failing row never stops the walk. -1 when any
 * row failed, else 0. */
KLIB_API int UPDTMigrationTablesRun(const UPDT_MIGRATION_ENTRY *pFirst,
                                    const UPDT_MIGRATION_ENTRY *pSecond, unsigned int build,
                                    int event, int blBoth) KLIB_NOEXCEPT;

/* Runs one row when it is selected for the recorded build and the event: a
 * build-0 row when its event is the event (or the event is all), a
 * versioned row unless its build is below the recorded one or its event
 * differs. 0 when skipped or succeeded, -1 when it failed. */
KLIB_API int UPDTMigrationEntryRun(const UPDT_MIGRATION_ENTRY *pEntry, unsigned int build, int event) KLIB_NOEXCEPT;

/* ---- Share and file-service migrations ---- */

#define UPDT_SMB_CONF_DEFAULTS "/usr/kest/etc.defaults/smb.conf"
#define UPDT_SMB_CONF          "/usr/kest/etc/smb.conf"
#define UPDT_SMB_PASSWD        "/usr/kest/etc/private/smbpasswd"
#define UPDT_LOCAL_BKP_CONF    "/etc/kestlocalbkp.conf"
#define UPDT_NET_BKP_CONF      "/etc/kestnetbkp.conf"
#define UPDT_S3_BKP_CONF       "/etc/kestnetbkps3.conf"

/* Removes "max protocol" from the [global] section of one smb.conf. 0 (also
 * when the key is absent); -1 when the file has no [global] or cannot be
 * rewritten. */
KLIB_API int MigrateSmbConfRemoveMaxProtocol(const char *szFile) KLIB_NOEXCEPT;
/* MigrateSmbConfRemoveMaxProtocol on the defaults and then the settings. */
KLIB_API int MigrateRemoveSmbMaxProtocol(void) KLIB_NOEXCEPT;
KLIB_API int UpdateSmbMaxProtocol(void) KLIB_NOEXCEPT;
/* Drops the entries of system accounts (uid 0 to 1023) from smbpasswd. */
KLIB_API int UpdateSmbPasswd(void) KLIB_NOEXCEPT;
/* Turns the recycle bins on as the old global setting said, and drops it. */
KLIB_API int UpdateRecycleBinConf(void) KLIB_NOEXCEPT;
/* Gives every section of one backup configuration a bkp_folders value made
 * from bkp_shares ("a,b" -> "/a:/b") and drops bkp_shares. 0 (also for a
 * missing file); -1 when a section has neither key. */
KLIB_API int UpdateBkpSharesToFoldersInFile(const char *szFile) KLIB_NOEXCEPT;
/* The local, network and S3 backup configurations, in that order. */
KLIB_API int UpdateBkpSharesToFolders(void) KLIB_NOEXCEPT;

/* ---- Network and time migrations ---- */

KLIB_API int MigrateCheckInfoMaxLanPort(void) KLIB_NOEXCEPT;
KLIB_API int MigrateRemovePciWifiConf(void) KLIB_NOEXCEPT;
/* run_ntpdate -> run_ntpd. */
KLIB_API int UpdateNtpToNtpd(void) KLIB_NOEXCEPT;
/* run_ntpd -> run_ntp_client, and run_ntp_server="no". */
KLIB_API int UpdateNtpdToNtpClient(void) KLIB_NOEXCEPT;
/* Applies the old domain_dns setting as the name server and drops the key. */
KLIB_API int UpdateDomainDns(void) KLIB_NOEXCEPT;
/* Turns the heartbeat on for the Kestrava DDNS provider's section. */
KLIB_API int UpdateDDNSConf(void) KLIB_NOEXCEPT;
/* The guest-network bridge gbr and its DHCP server, in the subnet right
 * after the wired bridge lbr0's, on models with PCI Wi-Fi. */
KLIB_API int UpdateGuestNetBridge(void) KLIB_NOEXCEPT;
/* Rewrites /etc/ntp.conf to one preferred server; drops the ntpdate job. */
KLIB_API int UpdateNtpConf(void) KLIB_NOEXCEPT;
/* Sets the configured time zone again. */
KLIB_API int UpdateTimeZone(void) KLIB_NOEXCEPT;

/* ---- System-setting migrations ---- */

KLIB_API int MigrateSetConfigureToNo(void) KLIB_NOEXCEPT;
KLIB_API int MigrateRemoveSataDeepSleep(void) KLIB_NOEXCEPT;
/* Leaves the Windows domain on a model that no longer supports domains. */
KLIB_API int MigrateCheckDomainConf(void) KLIB_NOEXCEPT;
/* Turns ldap (when bound) or else winbind (when joined) on in nsswitch. */
KLIB_API int UpdateNsswitchConf(void) KLIB_NOEXCEPT;

/* ---- Task and schedule migrations ---- */

#define UPDT_SMART_TASKS_FILE "/usr/kest/etc/smarttasks.info"
#define UPDT_LUN_BKP_CONF     "/usr/kest/etc/lunbkp/lunbkptask.conf"

/* Drops the vacuumdb and old log-cleaning jobs from /etc/crontab. */
KLIB_API int UpdateCrondConf(void) KLIB_NOEXCEPT;
/* The S.M.A.R.T. test list as tasks; the list and its crontab lines go. */
KLIB_API int UpdateSmartTasksToTask(void) KLIB_NOEXCEPT;
/* Points the power-off crontab lines at the feasibility check. */
KLIB_API int UpdatePoweroffTask(void) KLIB_NOEXCEPT;
/* Turns the crontab line of each section of one backup configuration into
 * a task (kind 0 local, 1 network, 2 S3, 3 and 4 LUN) and records its id
 * as schedule_id. A section already holding an id above 0 is left alone. */
KLIB_API int UpdateBackupCrontabLineToTask(const char *szCommand, const char *szConf, const char *szSection,
                                           int kind) KLIB_NOEXCEPT;
KLIB_API int UpdateBackupCrontabToTask(void) KLIB_NOEXCEPT;
/* Refreshes the command of every task of one backup configuration:
 * szFormat ("%s -a \"%s\"" and the like) applied to the tool and the
 * section name. */
KLIB_API int UpdateBackupSchedSetting(const char *szConf, const char *szTool, const char *szFormat) KLIB_NOEXCEPT;
KLIB_API int UpdateAllBackupSchedSetting(void) KLIB_NOEXCEPT;

/* ---- Stored-password migrations ---- */

#define UPDT_SMS_CONF "/usr/kest/etc/kestsms.conf"

/* Plain eventpass -> eventpasscrypted (the older encoded form). */
KLIB_API int UpdateEventPassToCrypted(void) KLIB_NOEXCEPT;
/* eventpasscrypted, older encoded form -> the current form. */
KLIB_API int UpdateEventPassCrypt(void) KLIB_NOEXCEPT;
/* The SMS service password, older encoded form -> the current form. */
KLIB_API int UpdateSmsPasswdCrypt(void) KLIB_NOEXCEPT;

/* ---- Package, web and service-file migrations ---- */

/* The read-only SNMP community that UpdateSnmpdConf writes. */
#define UPDT_SNMPD_RO_COMMUNITY "pqmv"
#define UPDT_SNMPD_CONF         "/usr/kest/etc/snmpd.conf"

KLIB_API int MigrateNoop(void) KLIB_NOEXCEPT;
KLIB_API int UpdateUnlinkManUtil(void) KLIB_NOEXCEPT;
KLIB_API int UpdateUnlinkOldPHPConf(void) KLIB_NOEXCEPT;
KLIB_API int UpdateServerCaCrt(void) KLIB_NOEXCEPT;
KLIB_API int UpdateApacheAltPortConf(void) KLIB_NOEXCEPT;
/* Removes the start scripts of installed packages from /usr/local/etc/rc.d;
 * -1 when there is no script there. */
KLIB_API int UpdatePackageRcLinks(void) KLIB_NOEXCEPT;
KLIB_API int UpdateSnmpdConf(void) KLIB_NOEXCEPT;
KLIB_API int UpdateMailPackageOldConf(void) KLIB_NOEXCEPT;
/* Writes the TFTP service (69/udp) into kest_tftpsys.sc of the system's
 * services.d, which it makes root's with mode 0755. 0 or -1. */
KLIB_API int UpdateTftpServiceConf(void) KLIB_NOEXCEPT;

KLIB_END_DECLS

#endif
