#ifndef KESTCORE_BDB_H
#define KESTCORE_BDB_H

#include "defs.h"
#include "list.h"

KLIB_BEGIN_DECLS

/* The B-tree database wrapper.
 *
 * Keys are stored as given; values are stored scrambled and come back as
 * they were set. Keys beginning with '#' are marker or unique records: a set
 * replaces every record of such a key, so it stays single even where
 * duplicate keys are allowed. Markers record when a database was built from
 * its sources, so that its owner knows when to rebuild it. */

/* The database library's handle (DB of <db_185.h>). */
struct __db;

/* Cursor step types of KLIBCBdbCursorGet. */
#define KLIB_BDB_CURSOR_AT    1 /* at (or after) the key in the key buffer */
#define KLIB_BDB_CURSOR_FIRST 2
#define KLIB_BDB_CURSOR_LAST  3
#define KLIB_BDB_CURSOR_NEXT  4 /* a new handle's type */
#define KLIB_BDB_CURSOR_PREV  5

typedef struct {
    struct __db *db;    /* the library's handle */
    int32_t cursorType; /* the next cursor step, KLIB_BDB_CURSOR_* */
} KLIB_BDB;

/* Opens or creates a B-tree file with the open(2) flags (mode 0666, made
 * 0666 again when running as root). duplicates 1 allows several records per
 * key. NULL with 0x0D00, 0x0200, 0x0300 (EACCES), 0x0700 (ENOENT), 0x2900
 * (ENOSPC), 0x0900 (other: also a link on the way in a folder others may
 * write, or there anything but a regular file of the folder's own, as the
 * configuration-file calls judge it); 0xB100 when the file is not a B-tree database:
 * it is then removed, so the next open creates it afresh. */
KLIB_API KLIB_BDB *KLIBCBdbOpen(const char *szPath, int flags, int duplicates) KLIB_NOEXCEPT;

/* Closes the database and frees the handle; a failed close is logged and
 * its code set, but 0 is returned. -1 (0x0D00) only for NULL. */
KLIB_API int KLIBCBdbClose(KLIB_BDB *pDb) KLIB_NOEXCEPT;

/* Reads one record: the value goes into *ppValue, a growable malloc'ed
 * buffer of *pcbValue bytes (NULL: allocated), and *pcbValue becomes its
 * length. Release the buffer with KLIBCBdbFree. Returns 0; -1 with 0x2000
 * (absent), 0x0D00, 0x0200, 0x6C00 (EIO), 0xA700 (EINTR), 0xB200. */
KLIB_API int KLIBCBdbGet(KLIB_BDB *pDb, const void *pKey, size_t cbKey, void **ppValue,
                         size_t *pcbValue) KLIB_NOEXCEPT;
/* Frees a buffer of KLIBCBdbGet or KLIBCBdbCursorGet (NULL allowed). */
KLIB_API void KLIBCBdbFree(void *pBuf) KLIB_NOEXCEPT;

/* Stores a record, overwriting the key's record (or adding a duplicate where
 * duplicates are allowed; a '#' key always ends up single). Returns 0; -1
 * with 0x0D00 (null or zero length), 0x0200, 0x6C00, 0xA700, 0x2900, 0xB300. */
KLIB_API int KLIBCBdbSet(KLIB_BDB *pDb, const void *pKey, size_t cbKey, const void *pValue,
                         size_t cbValue) KLIB_NOEXCEPT;

/* Deletes every record of the key. 0; -1 with 0x2000 (absent), 0x0D00,
 * 0xA700, 0x6C00, 0x2900, 0xB400. */
KLIB_API int KLIBCBdbDelete(KLIB_BDB *pDb, const void *pKey, size_t cbKey) KLIB_NOEXCEPT;

/* Sets the next cursor step; -1 with 0x0D00 for a type outside 1..5. */
KLIB_API int KLIBCBdbCursorSetType(KLIB_BDB *pDb, int type) KLIB_NOEXCEPT;

/* Makes one cursor step and copies the key and the value into the growable
 * buffers (as KLIBCBdbGet; for KLIB_BDB_CURSOR_AT *ppKey holds the key to
 * start at, *pcbKey its length). With skipMarkers 1 records whose key begins
 * with '#' are stepped over, and the handle's type becomes the direction
 * walked (first and at continue as next, last as previous). Otherwise the
 * type stays as set: set FIRST for the first call of a walk and NEXT after
 * it. Returns 0; -1 with 0xB500 past the end, 0x0D00, 0x0200, 0x6C00,
 * 0xA700, 0xB200. */
KLIB_API int KLIBCBdbCursorGet(KLIB_BDB *pDb, int skipMarkers, void **ppKey, size_t *pcbKey,
                               void **ppData, size_t *pcbData) KLIB_NOEXCEPT;

/* The time the builder recorded, under "#KEST@SYNC@TIME". The getter gives
 * it in a new 4-byte buffer (free it with KLIBCBdbFree); -1 with 0x0A00 when
 * the stored value is not 4 bytes. */
KLIB_API int KLIBCBdbConfSyncTimeSet(KLIB_BDB *pDb, int32_t syncTime) KLIB_NOEXCEPT;
KLIB_API int KLIBCBdbConfSyncTimeGet(KLIB_BDB *pDb, void **ppSyncTime) KLIB_NOEXCEPT;
/* 1 when the stored sync time differs from expected, 0 when equal, -1 when
 * it cannot be read. */
KLIB_API int KLIBCBdbIsNeedToRebuild(KLIB_BDB *pDb, int32_t expected) KLIB_NOEXCEPT;

/* A source file's modification time (seconds), under
 * "#KEST@SYNC@TIME@<file>". Set: -1 with 0x0100 when the key would pass 256
 * bytes, 0x2700 when the file cannot be examined. Get: -1 when absent,
 * 0x0A00 when the stored value is not 4 bytes. */
KLIB_API int KLIBCBdbFileSyncTimeSet(KLIB_BDB *pDb, const char *szFileName) KLIB_NOEXCEPT;
KLIB_API int KLIBCBdbFileSyncTimeGet(KLIB_BDB *pDb, const char *szFileName, int32_t *pTime) KLIB_NOEXCEPT;
/* 1 when no time is stored for the file or its modification time (0 when it
 * cannot be examined) differs from it by more than tolerance seconds; 0
 * otherwise; -1 with 0x0D00. */
KLIB_API int KLIBCBdbFileIsChanged(KLIB_BDB *pDb, const char *szFileName, int tolerance) KLIB_NOEXCEPT;

/* The integer under "#KEST@DEPRECATED"; the getter returns -1 when it is
 * absent or cannot be read. */
KLIB_API int KLIBCBdbDeprecatedSet(KLIB_BDB *pDb, int32_t value) KLIB_NOEXCEPT;
KLIB_API int KLIBCBdbDeprecatedGet(KLIB_BDB *pDb) KLIB_NOEXCEPT;

/* Packs the list (KLIBCListDBPack) and stores it under its name upper-cased
 * with its NUL, preceded by '#' when unique is set. 0 or -1. */
KLIB_API int KLIBCListDBStore(KLIB_BDB *pDb, const char *szName, const KLIB_SZ_LIST *pList,
                              int unique) KLIB_NOEXCEPT;
/* KLIBCListDBStore with unique set. */
KLIB_API int KLIBCListDBSet(KLIB_BDB *pDb, const char *szName, const KLIB_SZ_LIST *pList) KLIB_NOEXCEPT;

KLIB_END_DECLS

#endif
