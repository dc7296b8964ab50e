/* Local, domain and directory accounts: the user and group databases (file
 * sets under /tmp that cache the account files, rebuilt when a source
 * changes), their contents, the user record and the look-ups.
 *
 * C-compatible. Operations return -1 (or NULL) on failure and leave the
 * reason in the error state of kestcore. */
#ifndef KESTUSER_H
#define KESTUSER_H

#include "kestcore.h"

KLIB_BEGIN_DECLS

/* Account databases. */

#define KEST_USER_DB_PREFIX      "/tmp/.db.user"
#define KEST_USER_DB_TMP_PREFIX  "/tmp/.db.user.tmp"
#define KEST_GROUP_DB_PREFIX     "/tmp/.db.group"
#define KEST_GROUP_DB_TMP_PREFIX "/tmp/.db.group.tmp"

#define KEST_PASSWD_FILE       "/etc/passwd"
#define KEST_SHADOW_FILE       "/etc/shadow"
#define KEST_GROUP_FILE        "/etc/group"
#define KEST_GROUP_DESC_FILE   "/etc/group_desc"
#define KEST_USER_CONF_FILE    "/etc/kestuser.conf"
#define KEST_APP_PRIV_FILE     "/etc/kestappprivilege.conf"
#define KEST_SMBPASSWD_FILE    "/usr/kest/etc/private/smbpasswd"
#define KEST_DOMAIN_USER_LIST  "/usr/kest/etc/private/domain_user"
#define KEST_DOMAIN_GROUP_LIST "/usr/kest/etc/private/domain_group"
#define KEST_LDAP_USER_LIST    "/usr/kest/etc/private/ldap_user"
#define KEST_LDAP_GROUP_LIST   "/usr/kest/etc/private/ldap_group"

/* The open user database: one handle per file. A handle may be NULL: a
 * file missing from the live set, or one this process may not read (the
 * shadow and smb files are root's alone). */
typedef struct {
    KLIB_BDB *pName;         /* ".name.3211": upper-cased name -> passwd line */
    KLIB_BDB *pUid;          /* ".uid.3211": "%016u" uid -> upper-cased name (duplicates) */
    KLIB_BDB *pSmb;          /* ".smb.3211": name -> smbpasswd line */
    KLIB_BDB *pMisc;         /* ".misc.3211": name -> kestuser.conf line */
    KLIB_BDB *pShadow;       /* ".shadow.3211": name -> shadow line */
    KLIB_BDB *pAppPrivilege; /* ".appprivilege.3211": key -> packed list */
} KEST_USER_DB;

/* The open group database. */
typedef struct {
    KLIB_BDB *pName; /* ".name.3211": upper-cased name -> "name:x:gid:members" */
    KLIB_BDB *pId;   /* ".id.3211": "%016u" gid -> upper-cased name (duplicates) */
    KLIB_BDB *pDesc; /* ".desc.3211": name -> group_desc line */
} KEST_GROUP_DB;

/* An open, current database (built when missing, rebuilt when stale), or
 * NULL. Close it with KESTUserDBClose or KESTGroupDBClose. */
KLIB_API KEST_USER_DB *KESTUserDBOpen(void) KLIB_NOEXCEPT;
KLIB_API KEST_GROUP_DB *KESTGroupDBOpen(void) KLIB_NOEXCEPT;
/* Closes every open handle and frees the record; NULL is allowed. */
KLIB_API void KESTUserDBClose(KEST_USER_DB *pDb) KLIB_NOEXCEPT;
KLIB_API void KESTGroupDBClose(KEST_GROUP_DB *pDb) KLIB_NOEXCEPT;
/* Rebuilds and reopens the caller's live database when it is stale, or only
 * reopens it when another process replaced it: 1 reopened, 0 nothing
 * needed, -1 failure (0x0D00 for a bad or absent handle). */
KLIB_API int KESTUserDBCheckAndRebuild(KEST_USER_DB **ppDb) KLIB_NOEXCEPT;
KLIB_API int KESTGroupDBCheckAndRebuild(KEST_GROUP_DB **ppDb) KLIB_NOEXCEPT;
/* Builds a fresh set beside the live one and renames it into place. 0 or
 * -1 (0x0900 when the fresh set cannot be made or filled). */
KLIB_API int KESTUserDBRebuild(void) KLIB_NOEXCEPT;
KLIB_API int KESTGroupDBRebuild(void) KLIB_NOEXCEPT;
/* Opens the set of szPrefix into *ppDb (the previous record is closed and
 * replaced on success), creating and filling it when it is new: 0 opened,
 * 1 built, -1 failure (the caller's record is then left as it was). */
KLIB_API int KESTUserDBOpenFile(KEST_USER_DB **ppDb, const char *szPrefix) KLIB_NOEXCEPT;
KLIB_API int KESTGroupDBOpenFile(KEST_GROUP_DB **ppDb, const char *szPrefix) KLIB_NOEXCEPT;

/* Fills an open, new database from the account files. 0 or -1. */
KLIB_API int KESTUserDBBuild(KEST_USER_DB *pDb) KLIB_NOEXCEPT;
KLIB_API int KESTGroupDBBuild(KEST_GROUP_DB *pDb) KLIB_NOEXCEPT;

/* User records. */

/* Name kinds. */
#define KEST_USER_TYPE_LOCAL  1
#define KEST_USER_TYPE_DOMAIN 2 /* holds '\' */
#define KEST_USER_TYPE_LDAP   8 /* holds '@' (and no '\') */

/* One user, in one growable block: the head, then the strings name,
 * password, gecos, home, shell and extra, each with its NUL. */
typedef struct {
    char *szName;     /* as stored: local as in /etc/passwd, "DOMAIN\user", "user@realm" */
    char *szPassword; /* the shadow hash; empty when unknown */
    int32_t uid;      /* -1 for domain and LDAP users read from the database */
    int32_t gid;
    char *szGecos;    /* colon-decoded */
    char *szHome;
    char *szShell;
    int32_t expire;   /* expiry day since 1970-01-01; -1 never */
    int32_t noPasswordChange; /* 1 when the password may not be changed now */
    char *szExtra;    /* kestuser.conf text after the second ':' */
    int32_t type;     /* KEST_USER_TYPE_* */
    int32_t misc;     /* kestuser.conf second field as a number; 0 when none */
    int32_t cbSize;   /* the block's allocated size */
} KEST_USER;

/* Builds the record into *ppUser, reusing and growing a block passed in
 * (NULL for a new one; a failed growth frees it and leaves NULL). The caller
 * frees it with KESTUserFree. szName must be non-empty, and no string may
 * lie inside the block being reused (0x0D00). NULL strings read as empty.
 * 0 or -1 (0x0D00, 0x0200). */
KLIB_API int KESTUserAlloc(KEST_USER **ppUser, const char *szName, const char *szPassword, int32_t uid,
                           int32_t gid, const char *szGecos, const char *szHome, const char *szShell,
                           int32_t expire, int32_t noPasswordChange, const char *szExtra) KLIB_NOEXCEPT;
/* NULL allowed. */
KLIB_API void KESTUserFree(KEST_USER *pUser) KLIB_NOEXCEPT;

/* The look-ups fill *ppUser as KESTUserAlloc does: the caller frees it
 * with KESTUserFree, after a failure too. */

/* Local names through the user database (under the pw lock), domain and
 * LDAP names through the system's account look-up. 0 or -1 (0x0D00 for a
 * NULL or empty name, 0x0400 the lock, 0x1D00 absent). */
KLIB_API int KESTUserGet(const char *szName, KEST_USER **ppUser) KLIB_NOEXCEPT;
/* Through the database's uid file (local names only), else the system's
 * look-up by uid. 0 or -1. */
KLIB_API int KESTUserGetByUid(uint32_t uid, KEST_USER **ppUser) KLIB_NOEXCEPT;
/* The record of szUpperName from an open database. 0 or -1: 0x1D00 absent,
 * 0x4000 a line without its fields, 0x1A00 an empty name, 0x0300 a file this
 * process may not read. */
KLIB_API int KESTUserDBGet(KEST_USER_DB *pDb, const char *szUpperName, KEST_USER **ppUser) KLIB_NOEXCEPT;
/* True when the name (cbName bytes, its NUL not counted) is in the name
 * file; with szOut, the stored value up to its first ':' is copied there.
 * Absent: 0 with 0x1D00 (users) or 0x1800 (groups); 0x0D00 for a NULL
 * database or name, or szOut without a size. */
KLIB_API int KESTUserDBCheckExists(KEST_USER_DB *pDb, const char *szUpperName, int cbName, char *szOut,
                                   int cbOut) KLIB_NOEXCEPT;
KLIB_API int KESTGroupDBCheckExists(KEST_GROUP_DB *pDb, const char *szUpperName, int cbName, char *szOut,
                                    int cbOut) KLIB_NOEXCEPT;
/* 1 when an account whose expiry day is `day` has expired (at the local
 * midnight that ends that day, in the zone of /etc/TZ), else 0; 0 for a
 * negative day. */
KLIB_API int KESTUserCheckExpired(int32_t day) KLIB_NOEXCEPT;
/* KESTUserGet and KESTUserCheckExpired: 1, 0, or -1 when the user cannot be
 * read. */
KLIB_API int KESTUserIsExpired(const char *szName) KLIB_NOEXCEPT;
/* The LM and NT hashes of the user's smbpasswd line (both sizes must be
 * 33: 0x0D00; a line of other than seven fields: 0x4000; absent: 0x1D00).
 * 0 or -1. */
KLIB_API int KESTUserSmbHashGet(const char *szName, char *szLm, int cbLm, char *szNt, int cbNt) KLIB_NOEXCEPT;
/* Expands a comma-separated list of user and "@group" names into the valid
 * ones as stored, joined by ',' into the caller's growable buffer (*ppBuf,
 * *pcbBuf bytes, as KLIBCCheckAndRealloc takes it: malloc'ed or NULL,
 * grown as needed; the caller frees it with free(), also after a failure). "nobody", repeats, unknown names and
 * (unless the host is a domain member with Samba on) domain names are
 * dropped; a group without pGroupDb fails with 0x4000. 0 or -1. */
KLIB_API int KESTUserGetValidUserList2(const char *szList, char **ppBuf, size_t *pcbBuf, KEST_GROUP_DB *pGroupDb,
                                       KEST_USER_DB *pUserDb) KLIB_NOEXCEPT;
/* The same for a NULL-terminated array of names, with a user database of
 * its own and no group database (0x0900 when it cannot be opened). */
KLIB_API int KESTUserGetValidUserList(const char *const *pszNames, char **ppBuf, size_t *pcbBuf) KLIB_NOEXCEPT;

KLIB_END_DECLS

#if defined(__cplusplus)
static_assert(sizeof(KEST_USER_DB) == 6 * sizeof(void *), "KEST_USER_DB is six handles");
static_assert(sizeof(KEST_GROUP_DB) == 3 * sizeof(void *), "KEST_GROUP_DB is three handles");
#else
_Static_assert(sizeof(KEST_USER_DB) == 6 * sizeof(void *), "KEST_USER_DB is six handles");
_Static_assert(sizeof(KEST_GROUP_DB) == 3 * sizeof(void *), "KEST_GROUP_DB is three handles");
#endif

#endif
