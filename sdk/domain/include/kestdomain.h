/* Domain and directory accounts on the appliance: Windows domain
 * membership (what smb.conf says about it, the facts the join records under
 * /usr/kest/etc/private, the join's step-state file, the name and SID
 * lookups through the domain tools) and the name-service switch sources.
 *
 * C-compatible. Operations return -1 on failure and leave the reason in the
 * error state of kestcore. */
#ifndef KESTDOMAIN_H
#define KESTDOMAIN_H

#include <stddef.h>

#include "kestcore.h"

KLIB_BEGIN_DECLS

/* Domain facts and lookups. */

#define KEST_SMB_CONF_FILE        "/usr/kest/etc/smb.conf"
#define KEST_DOMAIN_PRIVATE_DIR   "/usr/kest/etc/private"
#define KEST_DOMAIN_WORKGROUP_FILE "/usr/kest/etc/private/workgroup"
#define KEST_DOMAIN_ADSINFO_FILE  "/usr/kest/etc/private/adsinfo"
#define KEST_DOMAIN_KDC_IP_FILE   "/usr/kest/etc/private/kdc_ip"
#define KEST_DOMAIN_PDC_IP_FILE   "/usr/kest/etc/private/pdc_ip"
#define KEST_DOMAIN_INFO_FILE     "/usr/kest/etc/private/domain_info"
#define KEST_DOMAIN_STATE_FILE    "/var/log/winlock.state"
#define KEST_WEBFM_CACHE_DIR      "/tmp/webfm"

/* The domain's name from "[global]" of smb.conf: the realm under "ads"
 * security, else the workgroup. *pIsDomain is 1 for "ads" or "domain"
 * security, else 0; *pSambaOn (when not NULL) is KESTWinSambaIsEnabled().
 * 0, or -1 (0x0200, or the reader's code when a key is missing). */
KLIB_API int WINIQuery1(char *szName, int cbName, int *pIsDomain, int *pSambaOn) KLIB_NOEXCEPT;

/* 1 when "runsamba" of /etc/kestinfo.conf reads "yes" (read under the
 * kestinfo lock, shared, 10 seconds); else 0, also when the lock is busy. */
KLIB_API int KESTWinSambaIsEnabled(void) KLIB_NOEXCEPT;

/* 1 when the security of smb.conf is "ads", else 0. */
KLIB_API int KESTWinSecurityIsADS(void) KLIB_NOEXCEPT;

/* The "workgroup" of smb.conf, empty when absent. 0, or -1 when the file
 * cannot be read. */
KLIB_API int KESTWinWorkgroupGet(char *szWorkgroup, int cbWorkgroup) KLIB_NOEXCEPT;

/* Asks each controller of the comma-separated szServers (entries holding
 * '*' skipped, ":port" dropped) for its NetBIOS group name and writes the
 * first found to the workgroup file. 0 or -1. */
KLIB_API int WINIWorkgroup(char *szWorkgroup, int cbWorkgroup, const char *szServers) KLIB_NOEXCEPT;

/* The name stored in the workgroup file. 0, or -1 with 0x8000. */
KLIB_API int WINIReadADSWorkgroup(char *szWorkgroup, int cbWorkgroup) KLIB_NOEXCEPT;

/* Looks up the realm's LDAP servers into the kdc_ip file. 1 on success,
 * else 0. */
KLIB_API int KESTWinISearchLDAP(const char *szRealm) KLIB_NOEXCEPT;

/* The lines of kdc_ip, newlines kept, joined by ',' and cut to cbOut - 1
 * bytes. 1, or -1 when the file cannot be opened or is empty. */
KLIB_API int KESTWinIGetKDCIP(char *szOut, int cbOut) KLIB_NOEXCEPT;

/* The controller address of pdc_ip into szOut (at least 16 bytes). 1, or
 * -1 with 0x0900 (no file), 0x0A00 (empty) or 0x1100 (longer than 15). */
KLIB_API int KESTWinIGetPDCIP(char *szOut) KLIB_NOEXCEPT;

/* One key of domain_info: the value's size, 0 when absent, -1 on error. */
KLIB_API int KESTWinDomainInfoKeyGet(const char *szKey, char *szValue, int cbValue) KLIB_NOEXCEPT;

/* Stores the formatted value (at most 1023 bytes) under szKey in
 * domain_info. 0 or -1. */
KLIB_API int KESTWinDomainInfoSet(const char *szKey, const char *szFormat, ...) KLIB_NOEXCEPT;

/* The controller recorded under szServerKey into szDC. 1 when its time
 * (szTimeKey, seconds since the epoch) is absent or less than 31 seconds
 * old; 0 when the server is absent or the record older; -1 on error. */
KLIB_API int KESTWinDomainInfoGet(const char *szServerKey, const char *szTimeKey, char *szDC,
                                  int cbDC) KLIB_NOEXCEPT;

/* The account name of a SID. 0 or -1. */
KLIB_API int KESTDomainNameGetBySid(const char *szSid, char *szName, int cbName) KLIB_NOEXCEPT;

/* The domain's SID. 1 found, 0 not a member or Samba off, -1 (0x0900,
 * 0x2900, 0xDB00). */
KLIB_API int KESTWinDomSidGet(char *szSid, int cbSid) KLIB_NOEXCEPT;

/* The account winbind authenticates with, as domain, user and password.
 * 0 or -1. */
KLIB_API int KESTWinGetWbinfoAuthUser(char *szDomain, int cbDomain, char *szUser, int cbUser,
                                      char *szPassword, int cbPassword) KLIB_NOEXCEPT;

/* Removes the cached valid-share lists of the web file manager. 0, or -1
 * when the directory cannot be opened. */
KLIB_API int KESTWinValidShareCacheRemove(void) KLIB_NOEXCEPT;

/* Records a join step's outcome in the state file; "start" begins a run,
 * and a run keeps its first error. 0 or -1 (0x0D00). */
KLIB_API int KESTWinState1Set(const char *szStep, const char *szText) KLIB_NOEXCEPT;

/* Name-service switch. */

#define KEST_NSSWITCH_FILE          "/etc/nsswitch.conf"
#define KEST_NSSWITCH_DEFAULTS_FILE "/etc.defaults/nsswitch.conf"

/* Adds (add 1: last on the line) or removes (add 0: its first occurrence)
 * the source word szWord on the line of szDatabase ("passwd: files ...") in
 * /etc/nsswitch.conf; the file is first copied from /etc.defaults when it is
 * not a regular file. Words match whole, never as part of a longer word; a
 * word already there (or absent, to remove) leaves the file as it is, and so
 * does a database without a line. Any other add changes nothing. 0, or -1:
 * 0x0D00 (a NULL or empty database or word, or one holding a blank, ':', CR
 * or LF), 0x0700 (no file and none copied), 0x4000 (the line cannot be read;
 * lines of 1024 bytes or more cannot), or the rewrite's code. */
KLIB_API int KESTLDAPNssSet(const char *szDatabase, const char *szWord, int add) KLIB_NOEXCEPT;

/* Switches winbind on (1) or off (0) on the passwd, shadow and group lines,
 * stopping at the first failure: on lists "winbind ldap" last, off removes
 * both. 0 or -1 (KESTLDAPNssSet's codes). */
KLIB_API int KESTWinNsswitchSet(int on) KLIB_NOEXCEPT;

/* The same for ldap: on lists "ldap winbind" last, off removes both. */
KLIB_API int KESTLDAPNsswitchSet(int on) KLIB_NOEXCEPT;

/* Domain account lists: the domain's users and groups, one per line, kept
 * fresh by a detached builder that asks the controllers (Samba's net, then
 * wbinfo) and rebuilds the matching account database. */

#define KEST_DOMAIN_USER_PID_FILE  "/tmp/domain_user.pid"
#define KEST_DOMAIN_GROUP_PID_FILE "/tmp/domain_group.pid"
/* A list older than this counts as stale. */
#define KEST_DOMAIN_UG_EXPIRE_SECONDS 300

/* Starts a builder of the user (0) or group (1) list unless one runs. 0
 * when one runs or was started; -1 when it cannot be (bad flag 0x0D00). */
KLIB_API int KESTWinGetDomainUG(int group) KLIB_NOEXCEPT;
/* 1 when the list is NULL, cannot be examined or was modified more than 300
 * seconds ago; else 0. */
KLIB_API int KESTWinDomainUGIsExpired(const char *szList) KLIB_NOEXCEPT;
/* Refreshes the list when forced or stale and rebuilds the database when
 * forced or when the list changed since its last build: 1 rebuilt, 0
 * nothing done, -1 failure. */
KLIB_API int KESTUserDBDomainRebuild(int force) KLIB_NOEXCEPT;
KLIB_API int KESTGroupDBDomainRebuild(int force) KLIB_NOEXCEPT;
/* 1 when the name file's "#KEST@EXPIRE@TIME" record is absent or more than
 * 300 seconds old; 0 when younger, on other read errors, or for NULL. */
KLIB_API int KESTWinBdbIsNeedToRebuild(KLIB_BDB *pNameDb) KLIB_NOEXCEPT;
/* Reads that record into a new buffer (*ppValue, freed with KLIBCBdbFree).
 * 0 or -1. */
KLIB_API int KESTWinBdbExpireTimeGet(KLIB_BDB *pNameDb, void **ppValue) KLIB_NOEXCEPT;
/* The builder's query of the controllers of szServers (comma-separated,
 * entries holding '*' skipped, ":port" dropped) for the user (0) or group
 * (1) list into szOutput: as the winbind account, then as the machine
 * account. 0 or -1. */
KLIB_API int KESTWinDomainUGQueryByServer(int group, const char *szServers, const char *szOutput) KLIB_NOEXCEPT;
/* Runs the NULL-terminated argument vector with its output into szOutput
 * (truncated first): 0 when it exits 0 and leaves the file non-empty. */
KLIB_API int KESTWinDomainUGQueryRun(const char *const *argv, const char *szOutput) KLIB_NOEXCEPT;

/* Windows-domain join and leave. */

#define KEST_SMB_ADS_FILE        "/usr/kest/etc/smb.ads"
#define KEST_KRB5_CONF_FILE      "/etc/krb5.conf"
#define KEST_DOMAIN_LAST_JOIN_FILE "/usr/kest/etc/private/last_join_info"

/* A join (join nonzero; 1 also refreshes the domain account lists) or a
 * leave to a workgroup (join 0). The operation works on a copy: domain,
 * realm and workgroup upper-cased, server cut to 127 characters, dc_ip
 * filled with the LDAP servers it finds (never read from the request). */
typedef struct {
    int join;
    int no_restart;      /* a leave does not stop Samba, neither starts it */
    char *domain;        /* the domain to join, or the workgroup to leave to */
    char *user;          /* the joining account */
    char *password;      /* its password: only ever on a pipe to the tools */
    char server[128];    /* controllers, ',' separated; '*' lets the tools find one */
    char dc_ip[8196];
    char realm[256];     /* the ADS realm; may be empty */
    char workgroup[128]; /* the NetBIOS workgroup; may be empty */
} KEST_WIN_JOIN_INFO;

/* Joins or leaves. Every step records its outcome in the state file; a
 * failure restores smb.conf and the membership files saved at the start.
 * Names holding control characters are refused ("Error System.") and a
 * leave to a name holding '"', ';', '=', '>', '<', '*', '+', ':', '\',
 * '|', '?', ',', '[', ']' or '/' too ("Invalid workgroup name."), before
 * anything is saved. 0 or -1. */
KLIB_API int KESTWinJoin1(const KEST_WIN_JOIN_INFO *pInfo) KLIB_NOEXCEPT;

/* Writes smb.ads for an ADS (ads 1, with LDAP signing when signing is 1)
 * or an NT4 join and runs the join tool with it, the password on its
 * input; smb.ads is removed after. 0 or -1. */
KLIB_API int WINICheckAndJoinDomain(const KEST_WIN_JOIN_INFO *pInfo, int ads, int signing) KLIB_NOEXCEPT;

/* Writes krb5.conf and logs in to the realm as the joining account, once
 * more with the server list given as KDCs when the first try fails and
 * withServers is 1. 0 or -1 (the tool's first error line recorded). */
KLIB_API int WINIDoKrb5Login(const KEST_WIN_JOIN_INFO *pInfo, int withServers) KLIB_NOEXCEPT;

/* Writes /etc/krb5.conf for the realm, naming the servers as KDCs when
 * withServers is 1. 1, or -1 (0x0900 when it cannot be created). */
KLIB_API int KESTWinCreateKrb5Conf(const KEST_WIN_JOIN_INFO *pInfo, int withServers, int firstTry) KLIB_NOEXCEPT;

/* The ADS join with the given signing, then the rewrite of "[global]". 0
 * or -1. */
KLIB_API int WINIAdsJoinSetConf(const KEST_WIN_JOIN_INFO *pInfo, int signing) KLIB_NOEXCEPT;

/* Rewrites "[global]" of smb.conf for an ADS join, an NT4 join (ads 0,
 * join nonzero) or a leave (join 0), under the smb lock. 0, or -1 also when
 * the section was not written (absent, or an ADS request without a
 * workgroup, none stored either). */
KLIB_API int ErrWINISmbConfModify1(const KEST_WIN_JOIN_INFO *pInfo, int ads, int signing) KLIB_NOEXCEPT;

/* Asks the controllers of the list for their ADS report into adsinfo. 0
 * at the first that answers, else -1. */
KLIB_API int KESTWinAdsInfoQuery(const char *szServers) KLIB_NOEXCEPT;

/* Puts back the files saved by a join (smb.conf; workgroup, domain_user
 * and domain_group, removed when they had no copy). 0 or -1. */
KLIB_API int KESTWinJoinRestore(void) KLIB_NOEXCEPT;

/* Runs the "dirsvs_leave" (for the domain left) and "dirsvs_join" (for the
 * domain joined) plug-in scripts after a change of membership. 0 or -1. */
KLIB_API int KESTWinDirsvsPluginRun(const char *szPrevName, const char *szPrevSid, int wasMember) KLIB_NOEXCEPT;

/* Starts (1) or stops (0) Samba through the service control. 1 or -1. */
KLIB_API int KESTWinSambaServiceSet(int start) KLIB_NOEXCEPT;

/* Stores the account winbind authenticates with; the password goes to the
 * tool on a pipe. 0 or -1. */
KLIB_API int KESTWinSetAuthUser(const char *szUser, const char *szPassword) KLIB_NOEXCEPT;

/* Drops every key beginning with '#' or ';'. 0 or -1 (0x0D00). */
KLIB_API int KESTWinTrimMarkElements(KLIB_SZ_HASH *pHash) KLIB_NOEXCEPT;

/* Records "domainjoined" yes (then the domain admin groups) or no in
 * /etc/kestinfo.conf. 0 or -1. */
KLIB_API int KESTWinDomainJoinedSet(int joined) KLIB_NOEXCEPT;

/* Sets "admin users" of "[global]" in smb.conf: empty outside a domain,
 * else the domain's "Domain Admins" and "Enterprise Admins" groups. 0 or
 * -1 (0x0100 when the value does not fit). */
KLIB_API int KESTGroupAddDomainAdminGrp(void) KLIB_NOEXCEPT;

KLIB_END_DECLS

#if defined(__cplusplus)
#define KEST_DOMAIN_STATIC_ASSERT static_assert
#else
#define KEST_DOMAIN_STATIC_ASSERT _Static_assert
#endif
KEST_DOMAIN_STATIC_ASSERT(offsetof(KEST_WIN_JOIN_INFO, domain) == 8, "two ints, then the names");
KEST_DOMAIN_STATIC_ASSERT(offsetof(KEST_WIN_JOIN_INFO, server) == 8 + 3 * sizeof(void *), "server follows password");
KEST_DOMAIN_STATIC_ASSERT(offsetof(KEST_WIN_JOIN_INFO, dc_ip) == offsetof(KEST_WIN_JOIN_INFO, server) + 128, "dc_ip");
KEST_DOMAIN_STATIC_ASSERT(offsetof(KEST_WIN_JOIN_INFO, realm) == offsetof(KEST_WIN_JOIN_INFO, dc_ip) + 8196, "realm");
KEST_DOMAIN_STATIC_ASSERT(offsetof(KEST_WIN_JOIN_INFO, workgroup) == offsetof(KEST_WIN_JOIN_INFO, realm) + 256,
                          "workgroup");
#undef KEST_DOMAIN_STATIC_ASSERT

#endif
