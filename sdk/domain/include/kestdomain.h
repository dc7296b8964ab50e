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
 * 0, or -1 with nothing filled: 0x0D00 (a NULL name or pIsDomain), 0x0200,
 * 0x2000 (no security, or no realm or workgroup; also for a missing
 * smb.conf), 0x0100 (the name does not fit cbName). */
KLIB_API int WINIQuery1(char *szName, int cbName, int *pIsDomain, int *pSambaOn) KLIB_NOEXCEPT;

/* 1 when "runsamba" of /etc/kestinfo.conf reads "yes" (read under the
 * kestinfo lock, shared, 10 seconds); else 0, also when the lock is busy. */
KLIB_API int KESTWinSambaIsEnabled(void) KLIB_NOEXCEPT;

/* 1 when the security of smb.conf is "ads", else 0. */
KLIB_API int KESTWinSecurityIsADS(void) KLIB_NOEXCEPT;

/* The "workgroup" of smb.conf (cut to cbWorkgroup - 1 bytes), empty when
 * absent; szWorkgroup is emptied first. 0, or -1: 0x0D00 (NULL or a size
 * below 1), 0x0200, or the section reader's code when the file cannot be
 * read. */
KLIB_API int KESTWinWorkgroupGet(char *szWorkgroup, int cbWorkgroup) KLIB_NOEXCEPT;

/* Asks each controller of the comma-separated szServers (entries holding
 * '*' skipped, ":port" dropped) for its NetBIOS group name and writes the
 * first found to the workgroup file, then into szWorkgroup (cut to
 * cbWorkgroup; untouched on failure). 0; -1 with 0x0D00, 0x1100 (no
 * controller named one), 0x0900 or 0x0B00 (the file). */
KLIB_API int WINIWorkgroup(char *szWorkgroup, int cbWorkgroup, const char *szServers) KLIB_NOEXCEPT;

/* The name stored in the workgroup file (cut to cbWorkgroup - 1 bytes). 0,
 * or -1 with szWorkgroup untouched: 0x0D00 (NULL or a size below 1), 0x8000
 * (no file, or no name in its first line). */
KLIB_API int WINIReadADSWorkgroup(char *szWorkgroup, int cbWorkgroup) KLIB_NOEXCEPT;

/* Looks up the realm's LDAP servers into the kdc_ip file. 1 on success,
 * else 0: 0x0D00 (NULL), 0x0100 (the realm escaped exceeds 1022 bytes),
 * 0x2A00 (the lookup failed; the file may then be empty). */
KLIB_API int KESTWinISearchLDAP(const char *szRealm) KLIB_NOEXCEPT;

/* The lines of kdc_ip, newlines kept, joined by ',' and cut to cbOut - 1
 * bytes (szOut is emptied first). 1, or -1: 0x0D00 (NULL or a size below
 * 1), 0x0900 (no file), 0x0A00 (an empty one). */
KLIB_API int KESTWinIGetKDCIP(char *szOut, int cbOut) KLIB_NOEXCEPT;

/* The controller address of pdc_ip (its first line up to a ':' or the
 * newline) into szOut (at least 16 bytes). 1, or -1 with szOut untouched:
 * 0x0D00 (NULL), 0x0900 (no file), 0x0A00 (empty) or 0x1100 (longer than
 * 15). */
KLIB_API int KESTWinIGetPDCIP(char *szOut) KLIB_NOEXCEPT;

/* One key of domain_info into szValue, as KLIBCFileGetKeyValue reads it:
 * the value's size, 0 when absent, -1 (0x0D00 for NULL, else the reader's
 * code). */
KLIB_API int KESTWinDomainInfoKeyGet(const char *szKey, char *szValue, int cbValue) KLIB_NOEXCEPT;

/* Stores the formatted value (cut to 1023 bytes) under szKey in
 * domain_info. 0, or -1: 0x0D00 (NULL), 0x3100 (the format fails), or the
 * writer's code. */
KLIB_API int KESTWinDomainInfoSet(const char *szKey, const char *szFormat, ...) KLIB_NOEXCEPT;

/* The controller recorded under szServerKey into szDC. 1 when its time
 * (szTimeKey, seconds since the epoch) is absent or less than 31 seconds
 * old; 0 when the server is absent or the record older (szDC then holds
 * the stale one); -1: 0x0D00 (NULL or a size below 1), or the reader's
 * code. */
KLIB_API int KESTWinDomainInfoGet(const char *szServerKey, const char *szTimeKey, char *szDC,
                                  int cbDC) KLIB_NOEXCEPT;

/* The account name of a SID (the first line of the tool's answer cut at
 * its last blank). 0, or -1 with szName untouched: 0x0D00 (NULL or a size
 * below 1), 0x2000 (no name), 0x0100 (the name does not fit). */
KLIB_API int KESTDomainNameGetBySid(const char *szSid, char *szName, int cbName) KLIB_NOEXCEPT;

/* The domain's SID. 1 found, 0 not a member or Samba off (szSid
 * untouched), -1 with szSid untouched: 0x0D00 (NULL or a size below 1),
 * WINIQuery1's codes, 0x0900 (the tool did not run), 0xDB00 (no SID in its
 * answer), 0x2900 (the SID does not fit). */
KLIB_API int KESTWinDomSidGet(char *szSid, int cbSid) KLIB_NOEXCEPT;

/* The account winbind authenticates with, as domain, user and password.
 * 0, or -1: 0x0D00 (a NULL buffer), 0x2000 (the tool gave no answer),
 * 0x0100 (a part does not fit its buffer; the parts before it are filled,
 * the password only when all fit). */
KLIB_API int KESTWinGetWbinfoAuthUser(char *szDomain, int cbDomain, char *szUser, int cbUser,
                                      char *szPassword, int cbPassword) KLIB_NOEXCEPT;

/* Removes the cached valid-share lists of the web file manager (regular
 * files only; a link is never followed). 0, or -1 with 0x0900 when the
 * directory is missing or cannot be opened or listed. */
KLIB_API int KESTWinValidShareCacheRemove(void) KLIB_NOEXCEPT;

/* Records a join step's outcome in the state file; "start" begins a run,
 * and a run keeps its first error. 0, or -1: 0x0D00 (NULL), or the
 * writer's code (the keys written before it stay). */
KLIB_API int KESTWinState1Set(const char *szStep, const char *szText) KLIB_NOEXCEPT;

/* Drops every key beginning with '#' or ';'. 0 or -1 (0x0D00). */
KLIB_API int KESTWinTrimMarkElements(KLIB_SZ_HASH *pHash) KLIB_NOEXCEPT;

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
 * wbinfo) and rebuilds the matching account database. The builder's start
 * and the rebuilds are in kestdomainjoin.h, with the join. */

/* A list older than this counts as stale. */
#define KEST_DOMAIN_UG_EXPIRE_SECONDS 300

/* 1 when the list is NULL, cannot be examined or was modified more than 300
 * seconds ago; else 0. */
KLIB_API int KESTWinDomainUGIsExpired(const char *szList) KLIB_NOEXCEPT;
/* 1 when the name file's "#KEST@EXPIRE@TIME" record is absent or more than
 * 300 seconds old; 0 when younger, on other read errors, or for NULL. */
KLIB_API int KESTWinBdbIsNeedToRebuild(KLIB_BDB *pNameDb) KLIB_NOEXCEPT;
/* Reads that record into a new buffer (*ppValue, freed with KLIBCBdbFree).
 * 0, or -1 with *ppValue NULL: 0x0D00 (NULL), or KLIBCBdbGet's code (0x2000
 * for no record). */
KLIB_API int KESTWinBdbExpireTimeGet(KLIB_BDB *pNameDb, void **ppValue) KLIB_NOEXCEPT;
/* The builder's query of the controllers of szServers (comma-separated,
 * entries holding '*' skipped, ":port" dropped) for the user (0) or group
 * (1) list into szOutput: as the winbind account, then as the machine
 * account. 0, or -1: 0x0D00 (no output), the last run's code (0x0900,
 * 0x2A00), 0x1100 when no controller was left to ask. */
KLIB_API int KESTWinDomainUGQueryByServer(int group, const char *szServers, const char *szOutput) KLIB_NOEXCEPT;
/* Runs the NULL-terminated argument vector with its output into szOutput
 * (truncated first; a link there is not followed): 0 when it exits 0 and
 * leaves the file non-empty; -1: 0x0D00 (NULL or no program), 0x0900 (the
 * file cannot be opened), 0x2A00 (a failed run or no output). */
KLIB_API int KESTWinDomainUGQueryRun(const char *const *argv, const char *szOutput) KLIB_NOEXCEPT;

KLIB_END_DECLS

/* The join and the domain account rebuilds stand on this header, and
 * programs that include only it have always had them. A module below them
 * builds without their header, and so without their names. */
#if defined(__has_include)
#if __has_include("kestdomainjoin.h")
#include "kestdomainjoin.h"
#endif
#else
#include "kestdomainjoin.h"
#endif

#endif
