/* The library side of the two indexers: the file-index daemon (told of
 * share changes over its socket, fed change lines through each share's
 * queue file, and given each share's database) and the media indexer
 * /usr/kest/bin/kestindex.
 *
 * C-compatible. Operations return -1 on failure and leave the reason in the
 * error state of kestcore. */
#ifndef KESTINDEX_H
#define KESTINDEX_H

#include <stddef.h>
#include <stdint.h>

#include "kestcore.h"

KLIB_BEGIN_DECLS

#define KEST_FINDEX_SOCKET      "/tmp/fileindexd.sck"
#define KEST_FINDEX_SCHEMA      "/usr/kest/etc.defaults/fileindex.sql"
#define KEST_FINDEX_SQLITE      "/usr/kest/bin/sqlite3"
#define KEST_MEDIA_INDEXER      "/usr/kest/bin/kestindex"
#define KEST_FINDEX_DB_STREAM    "KEST@.fileindexdb"
#define KEST_FINDEX_QUEUE_STREAM "KEST@file_index_queue"

/* Codes of the index module. */
#define KEST_INDEX_ERR_NO_FILEINDEX 0xD200 /* the share does not have file indexing */

/* Queue line kinds (KESTIndexFindexAdd). */
typedef enum {
    KEST_FINDEX_ADD = 1,        /* "a:<path>" */
    KEST_FINDEX_DELETE = 2,     /* "d:<path>" */
    KEST_FINDEX_ADD_DIR = 3,    /* "A:<path>" */
    KEST_FINDEX_RENAME = 4,     /* "N:<new>:<old>" */
    KEST_FINDEX_UPDATE = 5,     /* "U:<path>" */
    KEST_FINDEX_DELETE_DIR = 6, /* "D:<path>" */
    KEST_FINDEX_REINDEX = 8     /* "R:" the whole share */
} KEST_FINDEX_MODE;

/* Daemon operations (KESTIndexFindexNotify). */
#define KEST_FINDEX_OP_CHANGED  0 /* after a share changed */
#define KEST_FINDEX_OP_CHANGING 1 /* before a share changes */

/* The request on the daemon's socket, 500 bytes, little-endian. */
#define KEST_FINDEX_NOTIFY_NAME_MAX 492
typedef struct {
    int32_t op;          /* KEST_FINDEX_OP_* */
    char szShare[496];   /* NUL-terminated, at most 492 characters, zero-filled */
} KEST_FINDEX_NOTIFY_MSG;

/* Reads the five support flags of /etc.defaults/kestinfo.conf
 * ("supportfileindex", "supportphotopersonal", "supportmoviehaven",
 * "supportmediaservice", "supportphoto"), once per process. 0. */
KLIB_API int KESTIndexSupportFlagsLoad(void) KLIB_NOEXCEPT;
/* 1 when any of the media flags is "yes", else 0. */
KLIB_API int KESTIndexMediaIndexIsSupported(void) KLIB_NOEXCEPT;

/* Tells the daemon op for a share (NULL: all): 0, or -1 (0xD100 without
 * file indexing, 0x0900 no daemon, 0x0B00/0x0A00 short write/read, 0xD900
 * a negative answer). */
KLIB_API int KESTIndexFindexNotify(const char *szShare, int op) KLIB_NOEXCEPT;
/* 1 when the volume of the share's index database has more than 0x9FFFFF
 * bytes available, 0 when not, -1 (0x0D00, 0x8300 no volume). */
KLIB_API int KESTIndexFindexIsSpaceEnough(const char *szSharePath) KLIB_NOEXCEPT;
/* The share's index database and queue paths: their length, or -1 (0x0D00,
 * the share look-up's code, 0x0100 when the path does not fit). */
KLIB_API int KESTShareFindexDBPathGet(const char *szName, char *szOutDBPath, int cbOutLen) KLIB_NOEXCEPT;
KLIB_API int KESTShareFindexQueuePathGet(const char *szName, char *szOutQuenePath, int cbOutLen) KLIB_NOEXCEPT;
/* Turns the share's file indexing on (on == 1: a new database and a
 * re-index) or off (the database and queue removed). 0 or -1 (the share
 * look-up's code, 0xD100 for a USB or eSATA share, else the failing step's:
 * 0x0900 no schema, 0x2A00 the database tool failed). The daemon's answer is
 * not looked at. */
KLIB_API int KESTShareFindexSet(int on, const char *szName) KLIB_NOEXCEPT;
/* Appends one line to the queue of the share holding szPath (szOld is the
 * name before a rename, mode 4 only). Failures show only in the error state
 * (0xD200 when the share does not have file indexing) and the log. */
KLIB_API void KESTIndexFindexAdd(const char *szPath, const char *szOld, int mode) KLIB_NOEXCEPT;

/* Runs the media indexer for the path and waits for it: mode 1 "-a", 2 and
 * 7 "-D", 3 "-A", 8 "-O", 9 "-o"; its exit status is not looked at. 0
 * (also when nothing was to be done), or -1 (0x0D00 another mode, 0x2A00 it
 * could not be started). The indexer records the path as the file's name,
 * so it is given the path, and only one that, as given and as made
 * canonical, has no "." or ".." component and reaches its last component
 * through no link or other mount below root's own folders, that component
 * absent, a folder or a regular file that is no second name of a file its
 * folder's owner does not own; anything else (a link, a FIFO, a socket) is
 * 0x0D00 and logged, and the indexer is not run. What the path leads to
 * once the indexer has it is the indexer's own to resolve: it must open it
 * following no link, without waiting, and read it with a bound. */
KLIB_API int KESTIndexIndexAdd(const char *szPath, int mode) KLIB_NOEXCEPT;
/* 1 when the path is to be media-indexed, else 0; *pInRecycle (when given)
 * says whether it lies in a recycle bin. */
KLIB_API int KESTIndexMediaPathCheck(const char *szPath, int *pInRecycle) KLIB_NOEXCEPT;
/* The path to index, written to szOut: resolved, except below
 * /var/services/homes/. szOut, or NULL (0x0D00 for NULL arguments or
 * cbOut <= 0, 0x0100 when it does not fit). */
KLIB_API char *KESTIndexPathNormalize(const char *szPath, char *szOut, int cbOut) KLIB_NOEXCEPT;

KLIB_END_DECLS

#if defined(__cplusplus)
#define KEST_INDEX_STATIC_ASSERT static_assert
#else
#define KEST_INDEX_STATIC_ASSERT _Static_assert
#endif
KEST_INDEX_STATIC_ASSERT(sizeof(KEST_FINDEX_NOTIFY_MSG) == 500, "KEST_FINDEX_NOTIFY_MSG: 500 bytes");
KEST_INDEX_STATIC_ASSERT(offsetof(KEST_FINDEX_NOTIFY_MSG, szShare) == 4, "KEST_FINDEX_NOTIFY_MSG: name at 4");
#undef KEST_INDEX_STATIC_ASSERT

#endif
