/* Shares (the sections of the Samba configuration /usr/kest/etc/smb.conf):
 * the share record and its stored form, the share database that caches
 * smb.conf for look-ups, and the look-ups and enumeration.
 *
 * C-compatible. Operations return -1 (or NULL) on failure and leave the
 * reason in the error state of kestcore. */
#ifndef KESTSHARE_H
#define KESTSHARE_H

#include <stddef.h>
#include <stdint.h>

#include "kestcore.h"
#include "kestplugin.h"

KLIB_BEGIN_DECLS

/* Files. */
#define KEST_SHARE_SMB_CONF     "/usr/kest/etc/smb.conf"
#define KEST_SHARE_DB_PATH      "/tmp/.db.kestshare.3211"
#define KEST_SHARE_DB_TMP_PREFIX "/tmp/.db.kestshare.tmp"

/* Codes of the share module. */
#define KEST_SHARE_ERR_BAD_NAME 0x1200 /* not a valid share name */
#define KEST_SHARE_ERR_BAD_PATH 0x9A00 /* not an absolute path of plain components; the value of KLIB_ERR_BAD_DEVICE_NAME */
#define KEST_SHARE_ERR_NO_FTYPE 0xB600 /* no access bit of 0x7 set; the value of KLIB_ERR_SHARE_FSTYPE */

/* Attribute bits (KESTSHARE.attr). */
#define KEST_SHARE_ATTR_LOCKED        0x001 /* encrypted and not mounted */
#define KEST_SHARE_ATTR_ENCRYPTED     0x002
#define KEST_SHARE_ATTR_AUTODECRYPT   0x004
#define KEST_SHARE_ATTR_FORBIDDEN     0x008 /* access forbidden while a share operation runs */
#define KEST_SHARE_ATTR_SERVICE       0x010
#define KEST_SHARE_ATTR_MEDIAINDEX    0x020
#define KEST_SHARE_ATTR_FILEINDEX     0x040
#define KEST_SHARE_ATTR_EDIT_ACL      0x080
#define KEST_SHARE_ATTR_RECYCLE       0x100
#define KEST_SHARE_ATTR_RECYCLE_ADMIN 0x200
#define KEST_SHARE_ATTR_HIDE_UNREAD   0x400

/* Everyone's access (KESTSHARE.fType). */
#define KEST_SHARE_FTYPE_RO 1
#define KEST_SHARE_FTYPE_RW 2
#define KEST_SHARE_FTYPE_NA 4

/* FTP restriction bits (KESTSHARE.ftpDisable). */
#define KEST_SHARE_FTP_NO_LIST     0x1
#define KEST_SHARE_FTP_NO_MODIFY   0x2
#define KEST_SHARE_FTP_NO_DOWNLOAD 0x4

/* One share in one allocated block: this header, then its strings, copied
 * from the block's end backwards (name last). An absent string points at the
 * block's last byte, always a NUL. cbAlloc and cbUsed count the header as
 * the stored form has it (52 bytes): a block of B bytes has cbAlloc
 * B - sizeof(KESTSHARE) + 52. Release with KESTShareFree. */
typedef struct {
    char *szName;         /* the section name; never empty */
    char *szComment;
    char *szPath;         /* absolute */
    char *szInvalidUsers; /* comma-separated users and "@group"s denied access */
    char *szWriteList;
    char *szReadList;
    int32_t fType;        /* KEST_SHARE_FTYPE_* */
    int32_t browseable;   /* 1 listed, 0 hidden */
    int32_t ftpDisable;   /* KEST_SHARE_FTP_* */
    uint32_t attr;        /* KEST_SHARE_ATTR_* */
    int32_t cbAlloc;      /* the whole block, header counted as 52 bytes */
    int32_t cbUsed;       /* header (52) and strings when built */
    int32_t lenEncKey;    /* 16 or 32 */
} KESTSHARE;

/* The header's size in the stored form and in the sizes above. */
#define KEST_SHARE_HEADER_SIZE 52
/* The stored form: a 0 word, the thirteen header words (little-endian; the
 * six strings as offsets counted from byte 4, word 10 the value's length),
 * then the string area. */
#define KEST_SHARE_PACKED_HEADER_SIZE 56

/* The record. */

/* A validated, exact-sized copy of a template (its cbAlloc and cbUsed are
 * ignored; NULL strings read as empty; nothing is trimmed). NULL with
 * 0x0D00 (no template, name or path; a negative fType, browseable or
 * ftpDisable; a value smb.conf could not hold as it is: a control
 * character or a run of two blanks in any string, a path that begins or
 * ends with a blank or ends with a backslash, an entry of a user list
 * (entries part at ',' alone) that begins or ends with a blank or holds a
 * '"', so "user1, user2" is refused where "user1,user2" is taken; blanks
 * and ';' inside an entry are kept), 0x1200 (not a share name), 0x9A00 (a
 * path that is not absolute or holds a "." or ".." component), 0x0200. A
 * refused value is logged with its field, the entry and the reason. */
KLIB_API KESTSHARE *KESTShareAlloc(const KESTSHARE *pTemplate) KLIB_NOEXCEPT;
/* NULL allowed. */
KLIB_API void KESTShareFree(KESTSHARE *pShare) KLIB_NOEXCEPT;
/* A new stored form of cbAlloc + 4 bytes (release with KLIBCBdbFree), or
 * NULL (0x0D00, 0x0200). */
KLIB_API void *KESTShareDBPack(const KESTSHARE *pShare) KLIB_NOEXCEPT;
/* Unpacks a stored form into *ppShare (a record or NULL; grown when smaller,
 * the pointer then updated; word 10 becomes the block's size). The value's
 * length is its length word: it must be at least 56, every offset must lie
 * inside it and its last byte must be a NUL (else 0x4000, nothing read
 * outside). 0 or -1. */
KLIB_API int KESTShareDBUnPack(const void *pValue, KESTSHARE **ppShare) KLIB_NOEXCEPT;
/* The record of one smb.conf share section from its key=value pairs (the
 * user lists expanded as stored), freed with KESTShareFree; NULL (0x0D00
 * for no section or no pairs, 0x0900 when the account databases cannot be
 * opened, or KESTShareAlloc's codes). */
KLIB_API KESTSHARE *ShareAllocFromConf(const char *szSection, const KLIB_SZ_HASH *pHash) KLIB_NOEXCEPT;
/* "guest ok" and "writeable" to fType: yes/yes 2, yes/no 1, no/no 4; -1
 * with 0x0D00 (NULL) or 0x8000 (any other pair). */
KLIB_API int ShareFTypeGetFromConf(const char *szGuestOk, const char *szWriteable) KLIB_NOEXCEPT;
/* fType to the two values written (each buffer at least 4 bytes). 0 or -1
 * (0x0D00, 0xB600). */
KLIB_API int ShareFTypeSetToConf(int fType, char *szGuestOk, char *szWriteable, int cbGuestOk,
                                 int cbWriteable) KLIB_NOEXCEPT;
/* The attribute bits a name implies: 0x80 on models with USB volumes, 0x10
 * for a supported service's share, 0x20 for photo, video, music and homes. */
KLIB_API uint32_t KESTShareDefaultAttrGet(const char *szName) KLIB_NOEXCEPT;
/* 1 for a valid share name: 1 to 32 characters, not starting with a space
 * or '-', not ending with a space, of non-ASCII characters, letters,
 * digits, '.', '-', '_' and space. */
KLIB_API int BlKLIBIsShareName(const char *szName) KLIB_NOEXCEPT;
/* 1 when none of the low four attribute bits is set, else 0. */
KLIB_API int KESTShareStatusIsNormal(uint32_t attr) KLIB_NOEXCEPT;
/* "normal", "encrypt" (encrypted, locked), "decrypt" (encrypted, unlocked)
 * or "other". 0, or -1 (0x0D00). */
KLIB_API int KESTShareStatusStrGet(uint32_t attr, char *szOut, int cbOut) KLIB_NOEXCEPT;
/* 1 when the low four bits are locked and encrypted alone, else 0. */
KLIB_API int KESTShareStatusIsLockedOnly(uint32_t attr) KLIB_NOEXCEPT;

/* The share database. */

/* An open share database. */
typedef struct {
    KLIB_BDB *pDb;
} KEST_SHARE_DB;

/* An enumeration's operations: init and fini both present or both absent;
 * match is required and gives 0 for a wanted share. */
typedef struct KEST_SHARE_DB_ENUM_OPS {
    int (*init)(struct KEST_SHARE_DB_ENUM_OPS *pOps, void *pArg);
    int (*match)(struct KEST_SHARE_DB_ENUM_OPS *pOps, const KESTSHARE *pShare, int flags);
    void (*fini)(struct KEST_SHARE_DB_ENUM_OPS *pOps);
} KEST_SHARE_DB_ENUM_OPS;

/* The open, current share database (built when missing, rebuilt when
 * stale, damaged or not root's), or NULL. A process without root that finds
 * it stale gets a private database read from smb.conf for this use. Close
 * it with KESTShareDBClose. */
KLIB_API KEST_SHARE_DB *KESTShareDBOpen(void) KLIB_NOEXCEPT;
/* 0 an existing file opened, 1 a new one built from smb.conf, -1 (0x0900
 * when smb.conf cannot be opened; a new file whose build failed is
 * removed, so the next call builds again). *ppDb is replaced (and the old
 * one closed) only on success. */
KLIB_API int KESTShareDBOpenFile(KEST_SHARE_DB **ppDb, const char *szPath) KLIB_NOEXCEPT;
/* 0 current, 1 rebuilt or reopened, -1. */
KLIB_API int KESTShareDBCheckAndRebuild(KEST_SHARE_DB **ppDb) KLIB_NOEXCEPT;
/* Builds a private database and renames it over the share database. */
KLIB_API int KESTShareDBRebuild(void) KLIB_NOEXCEPT;
/* Fills an open database from smb.conf read from pConf. 0 or -1. */
KLIB_API int KESTShareDBBuild(FILE *pConf, KEST_SHARE_DB *pDb) KLIB_NOEXCEPT;
/* Stores one parsed section (type 0 share with pHash, 1 reserved with pList). */
KLIB_API int ShareDBSetOne(KEST_SHARE_DB *pDb, const KLIB_SZ_LIST *pList, const KLIB_SZ_HASH *pHash,
                           const char *szSection, int secType) KLIB_NOEXCEPT;
/* Closes and frees the database. 0; NULL gives -1 with 0x0D00. */
KLIB_API int KESTShareDBClose(KEST_SHARE_DB *pDb) KLIB_NOEXCEPT;
/* The share of that name (any case) unpacked into *ppShare (a record or
 * NULL, grown as by KESTShareDBUnPack; the caller frees it with
 * KESTShareFree, after a failure too). 0 or -1 (0x0D00, 0x1400). */
KLIB_API int KESTShareDBGet(KEST_SHARE_DB *pDb, const char *szName, KESTSHARE **ppShare) KLIB_NOEXCEPT;
/* 1 when the upper-cased key exists (its stored name copied to szOut when
 * given), 0 when not (0x1400) or when the name does not fit. */
KLIB_API int KESTShareDBCheckExists(KEST_SHARE_DB *pDb, const char *szKey, int cbKey, char *szOut,
                                    int cbOut) KLIB_NOEXCEPT;
/* Stores a share (replacing szOldName's record when given; without it an
 * existing name is 0x1300). 0 or -1. */
KLIB_API int KESTShareDBSet(KEST_SHARE_DB *pDb, const char *szOldName, const KESTSHARE *pShare) KLIB_NOEXCEPT;
/* 0 or -1 (0x2000 absent). */
KLIB_API int KESTShareDBDelete(KEST_SHARE_DB *pDb, const char *szName) KLIB_NOEXCEPT;
/* The next share from the cursor into *ppShare (as KESTShareDBGet): 0, or
 * -1 (0xB500 at the end). */
KLIB_API int KESTShareDBCursorGet(KEST_SHARE_DB *pDb, KESTSHARE **ppShare) KLIB_NOEXCEPT;
/* Pushes onto *ppList, from the cursor on, the names of the shares that
 * match (pOps->match gives 0); their number, or -1 with none of them left
 * pushed (0x0D00, or a walk that stopped short of the end). */
KLIB_API int KESTShareDBEnumInternal(KEST_SHARE_DB *pDb, KLIB_SZ_LIST **ppList, KEST_SHARE_DB_ENUM_OPS *pOps,
                                     void *pInitArg, int flags) KLIB_NOEXCEPT;
/* Rewrites smb.conf from the database. 0 or -1. */
KLIB_API int KESTShareDBDump(KEST_SHARE_DB *pDb) KLIB_NOEXCEPT;
/* 1 global, home and printers (any case), 0 a share, -1 (0x0D00). */
KLIB_API int KESTShareSectionTypeGet(const char *szSection) KLIB_NOEXCEPT;
/* The name of a "[name]" header line. 0 or -1 (0x0D00). */
KLIB_API int KESTShareParseSectionName(const char *szLine, char *szOut, int cbOut) KLIB_NOEXCEPT;
/* Every non-empty name of a comma-separated list once, in place: 1, 0 for
 * an empty list, -1. */
KLIB_API int RemoveSameUsers(char *szUserList) KLIB_NOEXCEPT;

/* Look-ups and enumeration. */

/* KESTShareEnum filter bits. */
#define KEST_SHARE_ENUM_LOCAL      0x001 /* internal, not encrypted */
#define KEST_SHARE_ENUM_USB        0x002
#define KEST_SHARE_ENUM_ESATA      0x004
#define KEST_SHARE_ENUM_ENC_LOCKED 0x100
#define KEST_SHARE_ENUM_ENC_OPEN   0x200
#define KEST_SHARE_ENUM_ALL        0x307

/* KESTShareDBGetByAttrStr attribute types. */
#define KEST_SHARE_ATTR_STR_PATH 1

/* Share-name classes. */
#define KEST_SHARE_CLASS_SERVICE  0x01
#define KEST_SHARE_CLASS_RESERVED 0x02
#define KEST_SHARE_CLASS_USB      0x08
#define KEST_SHARE_CLASS_ESATA    0x10

/* The three reading calls below run under the share lock, shared (0x0400
 * after 5 s), on the share database (0x0900 when it cannot be opened). A
 * lock that cannot be dropped afterwards sets 0x0500: the look-ups then
 * fail, the enumeration still returns its count. */

/* The share of that name (any case) into *ppShare, as KESTShareDBGet: the
 * caller frees it with KESTShareFree, after a failure too. 0 or -1 (0x0D00,
 * 0x1400 when there is no such share). */
KLIB_API int KESTShareGet(const char *szName, KESTSHARE **ppShare) KLIB_NOEXCEPT;
/* Pushes onto *ppList (which may move as it grows; the caller frees it) the
 * names of the shares that KEST_SHARE_ENUM_* filter selects, in key order.
 * Their number; 0 with 0x0D00 for a filter outside 1..0x307; -1 (0x0D00
 * for no list; a walk that fails again once the database is rebuilt keeps
 * its code). */
KLIB_API int KESTShareEnum(KLIB_SZ_LIST **ppList, int filter) KLIB_NOEXCEPT;
/* 0 when the share matches the filter, -1 when not or (0x0D00) for a null
 * record or a filter outside 1..0x307. */
KLIB_API int ShareEnumTypeMatch(KEST_SHARE_DB_ENUM_OPS *pOps, const KESTSHARE *pShare, int filter) KLIB_NOEXCEPT;
KLIB_API int KESTShareDBEnumTypeMatched(const KESTSHARE *pShare, int filter) KLIB_NOEXCEPT;
/* The first share in key order (from the cursor on, for the DB form) whose
 * path is szShareAttr or one of its parent folders, into *ppShare as
 * KESTShareDBGet. attrType must be KEST_SHARE_ATTR_STR_PATH. 0 or -1
 * (0x0D00; 0x1400 when none; a walk stopped short keeps the code of what
 * stopped it, 0x4000 for a record that cannot be read). */
KLIB_API int KESTShareGetByAttrStr(const char *szShareAttr, int attrType, KESTSHARE **ppShare) KLIB_NOEXCEPT;
KLIB_API int KESTShareDBGetByAttrStr(KEST_SHARE_DB *pDb, const char *szShareAttr, int attrType,
                                     KESTSHARE **ppShare) KLIB_NOEXCEPT;
/* 1 when the share exists and is a USB volume's own root (by its path, not
 * its name), else 0 (a failed look-up included). */
KLIB_API int KESTShareIsOnUSB(const char *szName) KLIB_NOEXCEPT;
/* 1 when the share exists and its path begins with "/volumeSATA", else 0. */
KLIB_API int KESTShareIsOnESATA(const char *szName) KLIB_NOEXCEPT;
/* The KEST_SHARE_CLASS_* bits of a name, or -1 for NULL. */
KLIB_API int ShareNameClassGet(const char *szName) KLIB_NOEXCEPT;
/* 1 when the name's class is USB or eSATA or the model takes expansion
 * units, else 0 (also for NULL); the class goes to *pClass when given. */
KLIB_API int KESTShareNameIsExternal(const char *szName, int *pClass) KLIB_NOEXCEPT;
/* 1 a directory, 0 something else or nothing, -1 with 0x0D00 (not an
 * absolute path) or 0x2700 (another stat failure). */
KLIB_API int KESTShareCheckFolderState(const char *szPath) KLIB_NOEXCEPT;
/* The volume root of a path into szVolPath (cut to fit). 0 or -1 (0x0D00,
 * 0xBE00 when the path is on no volume). */
KLIB_API int KESTShareVolPathGet(const char *szSharePath, char *szVolPath, int sizeVolPath) KLIB_NOEXCEPT;

/* The options the copying steps of a share change take. */
#ifndef KEST_COPY_OPTIONS_TYPEDEF
#define KEST_COPY_OPTIONS_TYPEDEF /* kestcopy.h defines the record; C99 takes one typedef */
typedef struct KEST_COPY_OPTIONS KEST_COPY_OPTIONS;
#endif

/* Share encryption. An encrypted share keeps its data in the lower
 * directory "<parent>/@<share>@" beside the share folder, which is the
 * mount point of that directory while the share is unlocked. Key files live
 * in KEST_SHARE_ENC_KEY_DIR, wrapped with a passphrase derived from the
 * share name (an export file with a fixed one, so it imports anywhere).
 * The actions on a share are in kestshareops.h. */
#define KEST_SHARE_ENC_KEY_DIR       "/usr/kest/etc/.encrypt"

/* Key modes. */
#define KEST_SHARE_ENC_KEY_BY_SHARE   1 /* 2 when the share unlocks by itself, else 3 */
#define KEST_SHARE_ENC_KEY_PASSPHRASE 2 /* the key file holds the passphrase (32 bytes) */
#define KEST_SHARE_ENC_KEY_CHECK      3 /* it holds the passphrase's check value (64 bytes) */
#define KEST_SHARE_ENC_KEY_READ       4 /* read the passphrase out of the key file */
#define KEST_SHARE_ENC_KEY_EXPORT     5 /* an export file holding the passphrase */

/* One request; zero it before filling it. Secrets in it are the caller's to
 * wipe. */
typedef struct {
    char szName[492];        /* the share name; every action needs it */
    char szKeyPath[4095];    /* empty: KEST_SHARE_ENC_KEY_DIR "/<name>" */
    char szLowerPath[4095];  /* filled by action 6 when empty */
    char szPassphrase[64];   /* the user's, or read out of the key file */
    int16_t keyLen;          /* key bytes of a new share: 16 or 32 */
    int32_t keyMode;         /* KEST_SHARE_ENC_KEY_* */
    KESTSHARE *pShare;       /* or NULL: the action reads the share itself */
} KEST_SHARE_ENC_INFO;

/* Keeps a non-empty lower path, else writes "<parent>/@<last>@" of the
 * record's path into szLowerPath. 0, or -1 (0x0D00 for no pInfo, no record
 * or path, a path without '/'; 0x0100 when it does not fit). */
KLIB_API int KESTShareEncryptionPathGet(KEST_SHARE_ENC_INFO *pInfo) KLIB_NOEXCEPT;

/* Moving a share's data. The copy goes into "<volume>/@tmp/<name>" of the
 * destination's volume first and is renamed into place only once complete,
 * so the destination never holds half a copy and the source goes last.
 * Every path handed to these operations must lie strictly below a mounted
 * volume root, reached through directories only, with no empty, "." or
 * ".." component; anything else is refused with 0x0D00 before anything is
 * removed, renamed or copied. The steps, and the move of a whole share, are
 * in kestshareops.h. */
/* Puts the finished copy of szSrc in place at szDst (a folder there goes
 * first, with its companions), then removes szSrc when it differs. Anything
 * else at szDst (a file, a link, a FIFO, a socket) stays as it is: the copy
 * is not renamed over it but removed, and the result is 0x3A00. 0 or -1
 * (0x0D00, 0x3900 the destination cannot be cleared, 0x3A00 the copy
 * cannot be renamed). */
KLIB_API int ShareMoveFromTmp(const char *szSrc, const char *szDst) KLIB_NOEXCEPT;
/* Removes the copy staged for szDst. 0 or -1 (0x0D00, else the removal's
 * code). */
KLIB_API int ShareMoveTmpRemove(const char *szDst) KLIB_NOEXCEPT;
/* Removes a directory below a volume with its metadata companions, by
 * descriptor from its parent reached through no link. Bit 0 of type set, a
 * path outside "/volume" or no directory there (a link in its place
 * included): nothing is removed and the result is 1. 1, or -1 (0x0D00 for
 * NULL, a negative type or a path the moves refuse; 0x0B00 when the
 * removal fails, which is a failure and so -1, never 1). */
KLIB_API int SHAREIRemoveDir(const char *szPath, int type) KLIB_NOEXCEPT;
/* Makes a folder with exactly mode; an existing one is kept when
 * keepExisting is set, else removed first. 0 or -1. */
KLIB_API int KESTShareSetDestFolder(const char *szPath, int keepExisting, int mode) KLIB_NOEXCEPT;
/* The volume part of a path ("/volume1" of "/volume1/music"; with
 * "support_usb_volume" "/volumeUSB1/usbshare1" of
 * "/volumeUSB1/usbshare1/music") and its last component. 0 or -1 (0x0D00
 * for NULL or a path without '/', 0x0100 when it does not fit). */
KLIB_API int ShareMoveVolumeOf(const char *szPath, char *szOut, int cbOut) KLIB_NOEXCEPT;
KLIB_API int ShareMoveBaseName(const char *szPath, char *szOut, int cbOut) KLIB_NOEXCEPT;

/* NFS export rules: /etc/exports (and /etc/exports_map for external
 * volumes), read through the export-entry library /lib/libexportent.so and
 * written here in the exports(5) text format. */

#define KEST_NFS_EXPORTS_FILE     "/etc/exports"
#define KEST_NFS_EXPORTS_MAP_FILE "/etc/exports_map"
#define KEST_NFS_EXPORTENT_LIB    "/lib/libexportent.so"

/* Export bits of KEST_NFS_EXPORTENT.e_flags (the NFS server's own). */
#define KEST_NFSEXP_READONLY   0x0001
#define KEST_NFSEXP_INSECURE   0x0002
#define KEST_NFSEXP_ROOTSQUASH 0x0004
#define KEST_NFSEXP_ALLSQUASH  0x0008
#define KEST_NFSEXP_ASYNC      0x0010
#define KEST_NFSEXP_NOHIDE     0x0200
#define KEST_NFSEXP_NOSUBTREE  0x0400
#define KEST_NFSEXP_NOAUTHNLM  0x0800 /* insecure locks */
#define KEST_NFSEXP_FSID       0x2000
#define KEST_NFSEXP_CROSSMNT   0x4000
#define KEST_NFSEXP_NOACL      0x8000

/* File-system location methods. */
#define KEST_NFS_FSLOC_NONE     0
#define KEST_NFS_FSLOC_REFER    1
#define KEST_NFS_FSLOC_REPLICAS 2

#define KEST_NFS_MAXPATHLEN 1024

/* One export entry as the library hands it out (read-only here). The squash
 * lists hold ranges as pairs of ids, low then high; their counts count ids. */
typedef struct {
    char *e_hostname;
    char e_path[KEST_NFS_MAXPATHLEN + 1];
    int e_flags;
    int e_anonuid;
    int e_anongid;
    int *e_squids;
    int e_nsquids;
    int *e_sqgids;
    int e_nsqgids;
    int e_fsid;
    char *e_mountpoint;
    int e_fslocmethod;
    char *e_fslocdata;
    char *e_uuid;
} KEST_NFS_EXPORTENT;

/* The library's entry points: setexportent(file, "r") opens the file,
 * getexportent(0, 1) gives its next entry (NULL at the end), endexportent()
 * closes it. */
typedef void (*KEST_NFS_SETEXPORTENT_FN)(const char *szFile, const char *szMode);
typedef KEST_NFS_EXPORTENT *(*KEST_NFS_GETEXPORTENT_FN)(int fromExportfs, int ignoreErrors);
typedef void (*KEST_NFS_ENDEXPORTENT_FN)(void);

#define KEST_NFS_RULE_PATH_SIZE 508
#define KEST_NFS_HOST_SIZE      1024

/* Squash values of KEST_NFS_CLIENT. */
#define KEST_NFS_SQUASH_NONE  0
#define KEST_NFS_SQUASH_ADMIN 1 /* root as uid 1024, gid 100 */
#define KEST_NFS_SQUASH_GUEST 2 /* root as uid 1025, gid 100 */

typedef struct KEST_NFS_CLIENT {
    char szHost[KEST_NFS_HOST_SIZE]; /* a host name (with '*' or '?'), an address with /prefix, '*' or @netgroup */
    int writable;                    /* 1 read/write, 0 read-only */
    int squash;                      /* KEST_NFS_SQUASH_* */
    int sync;                        /* 1 synchronous, 0 asynchronous */
    struct KEST_NFS_CLIENT *pNext;
} KEST_NFS_CLIENT;

typedef struct {
    char szPath[KEST_NFS_RULE_PATH_SIZE];
    KEST_NFS_CLIENT *pClient;
} KEST_NFS_RULE;

/* Loads the library (one handle for the process, until KESTNFSDlClose) and
 * gives its three entry points. 0, or -1 (0x0D00; 0x0900 when it does not
 * load; 0x2000 when an entry point is missing, the library then unloaded). */
KLIB_API int KESTNFSDlOpenFunc(KEST_NFS_SETEXPORTENT_FN *pSet, KEST_NFS_GETEXPORTENT_FN *pGet,
                               KEST_NFS_ENDEXPORTENT_FN *pEnd) KLIB_NOEXCEPT;
KLIB_API void KESTNFSDlClose(void) KLIB_NOEXCEPT;
/* 1 when the path is non-empty and begins with "/volume", else 0. */
KLIB_API int KESTNFSIsVolumePath(const char *szPath) KLIB_NOEXCEPT;
/* The rule of a share path (clients in reverse file order) into *ppRule: 1,
 * 0 when the file has no entry for the path, -1 (0x0D00 also for an empty
 * file name, a path not on "/volume" or of 508 bytes or more; the
 * library's codes; 0x0200). A new rule, the caller's to free with
 * KESTNFSRuleFree; *ppRule is set only for 1. */
KLIB_API int KESTNFSRuleGet(const char *szExportsFile, const char *szSharePath, KEST_NFS_RULE **ppRule) KLIB_NOEXCEPT;
/* NULL allowed. */
KLIB_API void KESTNFSRuleFree(KEST_NFS_RULE *pRule) KLIB_NOEXCEPT;
/* Drops every entry of the share path (any case) and of the rule's path,
 * keeps the others in order and appends the rule when given, under the
 * exports lock, by an atomic rewrite that keeps the file's owner and mode
 * (a missing file is made). 0 or -1 (0x0D00: bad file, path or client,
 * nothing written; 0x0400 the lock; 0x0900 the temporary; 0x2700; the
 * library's codes; 0x0B00; 0x2800 when the rename fails or the file keeps
 * changing meanwhile). EntrySet is the same; EntryRemove gives no rule. */
KLIB_API int KESTNFSExportsFileRewrite(const char *szExportsFile, const char *szSharePath,
                                       const KEST_NFS_RULE *pRule) KLIB_NOEXCEPT;
KLIB_API int KESTNFSExportsEntrySet(const char *szExportsFile, const char *szSharePath,
                                    const KEST_NFS_RULE *pRule) KLIB_NOEXCEPT;
KLIB_API int KESTNFSExportsEntryRemove(const char *szExportsFile, const char *szSharePath) KLIB_NOEXCEPT;
/* Writes the rule (NULL: removes the path's entries) into /etc/exports, and
 * into /etc/exports_map for external volumes. 0, or -1 with the rewrite's
 * code (the map is not written when /etc/exports failed). */
KLIB_API int KESTNFSRuleSet(const char *szSharePath, const KEST_NFS_RULE *pRule) KLIB_NOEXCEPT;
/* Moves the old path's rule to the new path in the file it is read from
 * (for /etc/exports, as KESTNFSRuleSet writes it). 0 (also when there is
 * none), or -1 (0x0D00 for paths not on "/volume", a new path of 508 bytes
 * or more or no file; 0x0400 the exports lock; KESTNFSRuleGet's or the
 * rewrite's code). */
KLIB_API int KESTNFSRuleChangePath(const char *szExportsFile, const char *szOldPath,
                                   const char *szNewPath) KLIB_NOEXCEPT;

/* USB and SD copy: the share the copy button copies a plugged-in disk or
 * card into, kept in /etc/kestinfo.conf; scemd, which copies, is told of a
 * change by SIGUSR1 (the data in progress fits) or SIGUSR2. */

#define KEST_USBCOPY_TYPE_USB 1
#define KEST_USBCOPY_TYPE_SD  2
#define KEST_USBCOPY_APPLYING_FILE "/tmp/usbdiskapplying"
#define KEST_USBCOPY_SCEMD_PID_FILE "/var/run/scemd.pid"
#define KEST_USBCOPY_DEFAULT_SHARE "public"

/* Stores the destination (the record's name; NULL for none) and tells
 * scemd (whether it heard is not looked at). 0 once stored, or -1 (0x0D00
 * for another type or a name that is no share name, else the kestinfo
 * writer's code). */
KLIB_API int USBCopySetDestFolder(int type, const KESTSHARE *pShare) KLIB_NOEXCEPT;
/* The stored destination into szOut: its size with the NUL, 0 when
 * absent, -1 (0x0D00 for another type, else KLIBCFileGetKeyValue's). */
KLIB_API int USBCopyFolderConfGet(int type, char *szOut, int cbOut) KLIB_NOEXCEPT;
/* The destination into szOut ("" for none), reset to the default first
 * when it is absent or names no share. 0 or -1 (0x0D00, the look-up's or
 * the store's code). */
KLIB_API int USBCopyGetDestFolder(int type, char *szOut, int cbOut) KLIB_NOEXCEPT;
/* After szDeleted was deleted: 1 when it was the destination (now none for
 * "public", else the default), 0 when not, -1 (0x0D00, the store's code). */
KLIB_API int USBCopyResetShareFolder(int type, const char *szDeleted, const char *szConfigured) KLIB_NOEXCEPT;
/* The destination becomes "public" when it exists, else none. 0 or -1
 * (the look-up's or the store's code). */
KLIB_API int USBCopySetUsbCopyFolderToDefault(int type) KLIB_NOEXCEPT;
/* 1 with "public" in szOut, 0 when there is no such share, -1 (0x0D00;
 * 0x0100 when szOut is smaller than 7; the look-up's other codes). */
KLIB_API int CheckUsbDefaultFolderExist(int type, char *szOut, int cbOut) KLIB_NOEXCEPT;
/* SIGUSR1 (10) or SIGUSR2 (12) to scemd on models with a copy button, to
 * the process of the pid file only when it is scemd. 0, or -1 (0xD100 no
 * such model, 0x0D00 another signal, 0x0900 no pid file, 0x2000 no scemd,
 * 0x8100 the signal failed). */
KLIB_API int USBCopyScemdNotify(int sig) KLIB_NOEXCEPT;

/* Recycle bins: deleted files go to "#recycle" at the top of a share (and
 * in each user's home). A share's switch is KEST_SHARE_ATTR_RECYCLE; the
 * user homes' ("home") is a key of /etc/kestinfo.conf. The switches are in
 * kestshareops.h. */

#define KEST_SHARE_RECYCLE_DIR          "#recycle"

/* 1 when the absolute path lies in a recycle bin, else 0 (0x0D00 for a
 * path that is no absolute path or in no share). */
KLIB_API int KESTShareIsShareRecycle(const char *szPath) KLIB_NOEXCEPT;

/* The share-rights map: a copy of each external share's smb.conf section
 * (lines "\t<key>=<value>") with its "display name", kept under the share's
 * name or under the guid of its disk (then the share's own section holds only
 * "guid"), so that a disk plugged in again gets its shares back. */
#define KEST_SHARE_MAP_FILE "/usr/kest/etc/share_right.map"

/* Refreshes the copy of a share after it was made or changed: szName is its
 * name before the change, pShare (NULL allowed) the share after it, szGuid
 * (NULL allowed; letters, digits, '-', '_' and '|', at most 64) the disk's guid.
 * Shares that are neither external by name nor on /volumeUSB or
 * /volumeSATA are not mapped. Returns 0 or -1 (0x0D00 for no name or a bad
 * guid, 0x2000 when smb.conf has no such section, 0x0900 when the map
 * cannot be made: anything but a file at its name is replaced, never
 * followed; else the section writer's code). */
KLIB_API int KESTShareMapSet(const char *szName, const KESTSHARE *pShare, const char *szGuid) KLIB_NOEXCEPT;

/* The share record of a map entry (a share name or guid; one "guid" pointer
 * is followed): a new record into *ppShare for 1 and 2 alone, the caller's
 * to free with KESTShareFree (what *ppShare held is not freed: pass NULL).
 * Returns 1; 2 when a share of that name exists already (0x1300, the
 * record still built); 0 when there is no such entry or no map; -1
 * (0x0D00, the section reader's or ShareAllocFromConf's code). */
KLIB_API int KESTShareMapGet(const char *szKey, KESTSHARE **ppShare) KLIB_NOEXCEPT;

KLIB_END_DECLS

#if defined(__cplusplus)
#define KEST_SHARE_STATIC_ASSERT static_assert
#else
#define KEST_SHARE_STATIC_ASSERT _Static_assert
#endif
KEST_SHARE_STATIC_ASSERT(offsetof(KESTSHARE, fType) == 6 * sizeof(char *), "KESTSHARE: six strings first");
KEST_SHARE_STATIC_ASSERT(offsetof(KESTSHARE, attr) == 6 * sizeof(char *) + 12, "KESTSHARE: word 9");
KEST_SHARE_STATIC_ASSERT(offsetof(KESTSHARE, cbAlloc) == 6 * sizeof(char *) + 16, "KESTSHARE: word 10");
KEST_SHARE_STATIC_ASSERT(offsetof(KESTSHARE, lenEncKey) == 6 * sizeof(char *) + 24, "KESTSHARE: word 12");
KEST_SHARE_STATIC_ASSERT(offsetof(KEST_SHARE_ENC_INFO, szKeyPath) == 492, "KEST_SHARE_ENC_INFO: key path");
KEST_SHARE_STATIC_ASSERT(offsetof(KEST_SHARE_ENC_INFO, szLowerPath) == 4587, "KEST_SHARE_ENC_INFO: lower path");
KEST_SHARE_STATIC_ASSERT(offsetof(KEST_SHARE_ENC_INFO, szPassphrase) == 8682, "KEST_SHARE_ENC_INFO: passphrase");
KEST_SHARE_STATIC_ASSERT(offsetof(KEST_SHARE_ENC_INFO, keyLen) == 8746, "KEST_SHARE_ENC_INFO: key length");
KEST_SHARE_STATIC_ASSERT(offsetof(KEST_SHARE_ENC_INFO, keyMode) == 8748, "KEST_SHARE_ENC_INFO: key mode");
KEST_SHARE_STATIC_ASSERT(offsetof(KEST_SHARE_ENC_INFO, pShare) == 8752, "KEST_SHARE_ENC_INFO: share");

KEST_SHARE_STATIC_ASSERT(offsetof(KEST_NFS_EXPORTENT, e_path) == sizeof(char *), "exportent: path after host");
KEST_SHARE_STATIC_ASSERT(offsetof(KEST_NFS_EXPORTENT, e_flags) == sizeof(char *) + 1028,
                         "exportent: path padded to 1028 bytes");
KEST_SHARE_STATIC_ASSERT(offsetof(KEST_NFS_EXPORTENT, e_anongid) == sizeof(char *) + 1036, "exportent: ids");
KEST_SHARE_STATIC_ASSERT(sizeof(KEST_NFS_CLIENT) == 1036 + sizeof(void *) + (sizeof(void *) - 4),
                         "KEST_NFS_CLIENT: host, three words, next");
KEST_SHARE_STATIC_ASSERT(offsetof(KEST_NFS_RULE, pClient) == 512 - 4 + (sizeof(void *) - 4),
                         "KEST_NFS_RULE: path then the first client");
#undef KEST_SHARE_STATIC_ASSERT

/* The share operations stand on this header, and programs that include
 * only it have always had them. A module below them builds without their
 * header, and so without their names. */
#if defined(__has_include)
#if __has_include("kestshareops.h")
#include "kestshareops.h"
#endif
#else
#include "kestshareops.h"
#endif

#endif
