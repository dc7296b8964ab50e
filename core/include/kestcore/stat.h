#ifndef KESTCORE_STAT_H
#define KESTCORE_STAT_H

#include <stdio.h>
#include <time.h>

#include "defs.h"
#include "list.h"

KLIB_BEGIN_DECLS

/* Extended file status and file helpers. */

/* Flags of the status calls. Other bits go to the kernel unchanged. */
#define KESTST_IS_CASELESS      0x10000000 /* look the path up without regard to case */
#define KESTST_FILL_CREATE_TIME 0x00000008 /* fill in an unset creation time */

/* The extended status record (116 bytes): the 32-bit x86 kernel's 64-bit
 * stat record, then the creation time and three more words, the second of
 * which holds the file's attribute bits. Callers zero it before a call.
 * The 64-bit fields sit at 4-byte offsets as on 32-bit x86, so the record is
 * packed: read its fields by value. */
typedef struct __attribute__((packed, aligned(4))) {
    uint64_t st_dev;        /*   0 */
    uint8_t st_pad0[4];     /*   8 */
    uint32_t st_ino32;      /*  12: the inode number cut to 32 bits */
    uint32_t st_mode;       /*  16 */
    uint32_t st_nlink;      /*  20 */
    uint32_t st_uid;        /*  24 */
    uint32_t st_gid;        /*  28 */
    uint64_t st_rdev;       /*  32 */
    uint8_t st_pad3[4];     /*  40 */
    int64_t st_size;        /*  44 */
    uint32_t st_blksize;    /*  52 */
    uint64_t st_blocks;     /*  56: 512-byte blocks */
    int32_t st_atime_sec;   /*  64 */
    uint32_t st_atime_nsec; /*  68 */
    int32_t st_mtime_sec;   /*  72 */
    uint32_t st_mtime_nsec; /*  76 */
    int32_t st_ctime_sec;   /*  80 */
    uint32_t st_ctime_nsec; /*  84 */
    uint64_t st_ino;        /*  88 */
    int32_t st_crtime_sec;  /*  96: creation time; 0 or -1 when unset */
    int32_t st_crtime_nsec; /* 100 */
    uint32_t st_spare0;     /* 104 */
    uint32_t st_attr;       /* 108: attribute bits */
    uint32_t st_spare1;     /* 112 */
} KEST_STAT;

/* Extended stat and lstat: Stat follows a final link, LStat describes the
 * link itself. KESTST_IS_CASELESS is refused (0x0D00): use the
 * Caseless forms. With KESTST_FILL_CREATE_TIME an unset creation time
 * (seconds 0 or -1) is replaced by the earliest of the access, modification
 * and change times (on a tie access before modification before change), or,
 * when that one's seconds are 0 or -1 too, by the earlier of the change and
 * modification times. Return 0; -1 with 0x0A00 when the call fails, 0x0D00
 * for a null argument. */
KLIB_API int KLIBCFileStat(const char *szFilePath, int flags, KEST_STAT *pSt) KLIB_NOEXCEPT;
KLIB_API int KLIBCFileLStat(const char *szFilePath, int flags, KEST_STAT *pSt) KLIB_NOEXCEPT;
/* The same, with the path looked up without regard to letter case. */
KLIB_API int KLIBCFileStatCaseless(const char *szFilePath, int flags, KEST_STAT *pSt) KLIB_NOEXCEPT;
KLIB_API int KLIBCFileLStatCaseless(const char *szFilePath, int flags, KEST_STAT *pSt) KLIB_NOEXCEPT;
/* Extended fstat; KESTST_IS_CASELESS gives 0xD900, a negative fd 0x0D00. */
KLIB_API int KLIBCFileFStat(int fd, int flags, KEST_STAT *pSt) KLIB_NOEXCEPT;

/* Flags of KLIBCFileUTime. */
#define KLIB_UTIME_AMTIME   0x0001 /* set the access and modification times */
#define KLIB_UTIME_CRTIME   0x0002 /* set the creation time */
#define KLIB_UTIME_NOFOLLOW 0x1000 /* access and modification times of a link itself */
#define KLIB_UTIME_LOG      0x2000 /* log a failed call */

/* struct timespec is POSIX's (and C11's): strict C99 without
 * _POSIX_C_SOURCE has none, and still reads this header. */
struct timespec;

/* Sets a file's times; pTime points to three records, the access,
 * modification and creation times. KLIB_UTIME_AMTIME takes the first two (NULL: now), KLIB_UTIME_CRTIME
 * the third (pTime required); with both the first is done first. Returns 0;
 * -1 with 0x0D00, or on a failed call 0xD900 (EPERM, EACCES, ENOSYS) or
 * 0x8100. */
KLIB_API int KLIBCFileUTime(const char *szFilePath, int flags, const struct timespec *pTime) KLIB_NOEXCEPT;

/* 1 when the path is a regular file (a link counts by its target), else 0;
 * sets no code. */
KLIB_API int KLIBCFileExist(const char *szFilePath) KLIB_NOEXCEPT;
/* 1 when the path is absolute, not empty and a directory (a link counts by
 * its target); else 0 with 0x0D00. */
KLIB_API int KLIBCFileCheckDir(const char *szDirPath) KLIB_NOEXCEPT;

/* Flags of KLIBCFileEnumDir (neither means both); the rest go to
 * KLIBCFileLineMatch. */
#define KLIB_ENUM_DIR  0x40 /* directories */
#define KLIB_ENUM_FILE 0x80 /* regular files (links count by their target) */

/* Pushes onto *pList the names of the directory's entries but "." and "..",
 * of the kinds flags ask for (an entry counts by what stat says, links
 * followed), and when szPattern is given only those that KLIBCFileLineMatch
 * accepts with the same flags, in the directory's order. Returns the list's
 * item count, items it held before included; -1 with 0x0D00, 0x0900 (cannot
 * open) or 0x0200 (the names pushed before stay). */
KLIB_API int KLIBCFileEnumDir(const char *szDirPath, const char *szPattern, KLIB_SZ_LIST **pList,
                              int flags) KLIB_NOEXCEPT;

/* 0 when the path is a regular file (a link to one counts) or was created
 * empty, else -1 with 0x0D00 (a NULL path) or 0x0900 (anything else holds
 * the name, a dangling link included, or it cannot be made). */
KLIB_API int KLIBCFileTouch(const char *szFilePath) KLIB_NOEXCEPT;

/* mkstemp on szTemplate (ending in "XXXXXX", modified in place) and a stream
 * for writing on it, mode 0600: the caller fcloses it and removes the file.
 * NULL with 0x0900 (nothing left behind) or 0x0D00. */
KLIB_API FILE *KLIBCFileTempfileOpen(char *szTemplate) KLIB_NOEXCEPT;

/* Writes szPrefix followed by "<pid>-<n>", n a process-wide counter that
 * grows by one per call, failed ones too. 0; -1 with 0x0D00 when an argument
 * is null or the result and its NUL do not fit cbBuf (nothing written). */
KLIB_API int KLIBCFileTmpName(const char *szPrefix, char *szBuf, int cbBuf) KLIB_NOEXCEPT;

/* remove(), rename() and unlink(): result and errno passed through; a
 * failure also sets 0x0700 (no such file), 0x0300 (denied), 0x0D00 (a NULL
 * path), else 0x3900 (remove, unlink) or 0x2800 (rename).
 * These, KLIBCFileTouch and KLIBCFileUTime follow a link on the way only in
 * a folder that only root and the caller may write (or one of theirs in a
 * sticky folder); past a folder others may write none is (errno ELOOP),
 * and KLIBCFileUTime there sets no time through a link (ELOOP) nor on a
 * second name of a file that folder's writers could not change (EPERM). */
KLIB_API int KLIBCFileRemove(const char *szPath) KLIB_NOEXCEPT;
KLIB_API int KLIBCFileRename(const char *szOldPath, const char *szNewPath) KLIB_NOEXCEPT;
KLIB_API int KLIBCFileUnlink(const char *szPath) KLIB_NOEXCEPT;

KLIB_END_DECLS

#endif
