/* Windows-domain join and leave: the join request, the join and its steps
 * (smb.conf, Kerberos, the join tool, the plug-in scripts, Samba), and the
 * domain account lists' builder and rebuilds, which the join refreshes. The
 * domain facts they record are in kestdomain.h, which includes this header.
 *
 * C-compatible. Operations return -1 on failure and leave the reason in the
 * error state of kestcore. */
#ifndef KESTDOMAINJOIN_H
#define KESTDOMAINJOIN_H

#include <stddef.h>

#include "kestcore/defs.h"
#include "kestdomain.h"

KLIB_BEGIN_DECLS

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
 * anything is saved (0x0D00). 0, or -1 with the failing step's code (0x1100
 * when no workgroup is found or the controller's port 445 does not
 * answer). */
KLIB_API int KESTWinJoin1(const KEST_WIN_JOIN_INFO *pInfo) KLIB_NOEXCEPT;

/* Writes smb.ads for an ADS (ads 1, with LDAP signing when signing is 1)
 * or an NT4 join and runs the join tool with it, the password on its
 * input; smb.ads is removed after. 0 or -1 (0x2A00 the tool failed). */
KLIB_API int WINICheckAndJoinDomain(const KEST_WIN_JOIN_INFO *pInfo, int ads, int signing) KLIB_NOEXCEPT;

/* Writes krb5.conf and logs in to the realm as the joining account, once
 * more with the server list given as KDCs when the first try fails and
 * withServers is 1. 0 or -1 (0x2A00 when kinit fails or cannot run; its
 * first error line is recorded in the state file). */
KLIB_API int WINIDoKrb5Login(const KEST_WIN_JOIN_INFO *pInfo, int withServers) KLIB_NOEXCEPT;

/* Writes /etc/krb5.conf for the realm, naming the servers as KDCs when
 * withServers is 1. 1, or -1 (0x0900 when it cannot be created). */
KLIB_API int KESTWinCreateKrb5Conf(const KEST_WIN_JOIN_INFO *pInfo, int withServers, int firstTry) KLIB_NOEXCEPT;

/* The ADS join with the given signing, then the rewrite of "[global]". 0
 * or -1. */
KLIB_API int WINIAdsJoinSetConf(const KEST_WIN_JOIN_INFO *pInfo, int signing) KLIB_NOEXCEPT;

/* Rewrites "[global]" of smb.conf for an ADS join, an NT4 join (ads 0,
 * join nonzero) or a leave (join 0), under the smb lock. 0, or -1 also when
 * the section was not written (absent: 0x2000; an ADS request without a
 * workgroup, none stored either). */
KLIB_API int ErrWINISmbConfModify1(const KEST_WIN_JOIN_INFO *pInfo, int ads, int signing) KLIB_NOEXCEPT;

/* Asks the controllers of the list for their ADS report into adsinfo. 0
 * at the first that answers, else -1 (0x0D00 an empty list, 0x2A00 none
 * answered). */
KLIB_API int KESTWinAdsInfoQuery(const char *szServers) KLIB_NOEXCEPT;

/* Puts back the files saved by a join (smb.conf's "[global]" onto the file
 * as it is now; workgroup, domain_user and domain_group, removed when they
 * had no copy). Every file is tried; 0, or -1 when any could not be. */
KLIB_API int KESTWinJoinRestore(void) KLIB_NOEXCEPT;

/* Runs the "dirsvs_leave" (for the domain left) and "dirsvs_join" (for the
 * domain joined) plug-in scripts after a change of membership; what the
 * scripts answer is not looked at. 0, or -1 (the membership read's code,
 * 0x0900 when the plug-ins cannot be set up). */
KLIB_API int KESTWinDirsvsPluginRun(const char *szPrevName, const char *szPrevSid, int wasMember) KLIB_NOEXCEPT;

/* Starts (1) or stops (0) Samba through the service control. 1 (not 0)
 * or -1. */
KLIB_API int KESTWinSambaServiceSet(int start) KLIB_NOEXCEPT;

/* Stores the account winbind authenticates with; the password goes to the
 * tool on a pipe. 0 or -1 (0x0D00 for a missing or empty user or a missing
 * password, 0x2A00 the tool failed). */
KLIB_API int KESTWinSetAuthUser(const char *szUser, const char *szPassword) KLIB_NOEXCEPT;

/* Records "domainjoined" yes (then the domain admin groups) or no in
 * /etc/kestinfo.conf. 0 or -1. */
KLIB_API int KESTWinDomainJoinedSet(int joined) KLIB_NOEXCEPT;

/* Sets "admin users" of "[global]" in smb.conf: empty outside a domain,
 * else the domain's "Domain Admins" and "Enterprise Admins" groups. 0 or
 * -1 (0x0100 when the value does not fit; 0x2000 without "security" or
 * "workgroup", or when winbindd runs and KESTWinDomSidGet answers 0; a
 * failed SID or group-name look-up keeps the code that look-up set). */
KLIB_API int KESTGroupAddDomainAdminGrp(void) KLIB_NOEXCEPT;

/* Domain account lists (kestdomain.h tells how they are kept). */

#define KEST_DOMAIN_USER_PID_FILE  "/tmp/domain_user.pid"
#define KEST_DOMAIN_GROUP_PID_FILE "/tmp/domain_group.pid"

/* Starts a builder of the user (0) or group (1) list unless one runs. 0
 * when one runs or was started; -1 when it cannot be (bad flag 0x0D00). */
KLIB_API int KESTWinGetDomainUG(int group) KLIB_NOEXCEPT;
/* Refreshes the list when forced or stale and rebuilds the database when
 * forced or when the list changed since its last build: 1 rebuilt; 0
 * nothing done (also when the refresh failed and an older list is kept, or
 * there is no list yet); -1 failure. */
KLIB_API int KESTUserDBDomainRebuild(int force) KLIB_NOEXCEPT;
KLIB_API int KESTGroupDBDomainRebuild(int force) KLIB_NOEXCEPT;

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
