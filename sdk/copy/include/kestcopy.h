/* File and directory copy with everything the appliance keeps about a file:
 * data, owner, times, the DOS attribute bits, the ACL and the Mac metadata.
 * Share moves, backups and service-data moves copy through here.
 *
 * C-compatible. Operations return -1 on failure and leave the reason in the
 * error state of kestcore. */
#ifndef KESTCOPY_H
#define KESTCOPY_H

#include <stdint.h>
#include <sys/stat.h>
#include <sys/types.h>

#include "kestcore/defs.h"
#include "kestcore/stat.h"

KLIB_BEGIN_DECLS

/* The file status KESTCopyOpenAndCheckIsRegular fills in: the C library's
 * struct stat64. C names that record only with _LARGEFILE64_SOURCE (or
 * _GNU_SOURCE, which C++ compilers define); without it the type is struct
 * stat, the same record wherever file offsets are 64 bits: always on
 * x86_64, with _FILE_OFFSET_BITS=64 on 32-bit systems (anything else does
 * not compile). */
#ifdef _LARGEFILE64_SOURCE
typedef struct stat64 KEST_COPY_STAT64;
#else
typedef struct stat KEST_COPY_STAT64;
typedef char KEST_COPY_STAT64_NEEDS_64_BIT_OFFSETS[sizeof(off_t) == 8 ? 1 : -1];
#endif

/* Set when a copy was cancelled through isCancelled. */
#define KEST_COPY_ERR_CANCELLED 0xA600
/* A file of 4 GiB or more for a FAT destination. */
#define KEST_COPY_ERR_TOO_BIG_FOR_FAT 0xA400

/* The options of the file and directory copier. A NULL options pointer
 * reads as all fields 0, except that the media-index flag handed to
 * KESTEACopy is then 1. */
struct KEST_COPY_OPTIONS {
    int overwrite;         /* an existing destination file is written over */
    int move;              /* rename first; after a copy remove the source */
    int stopOnError;       /* a directory copy ends at the first failing entry */
    int keepOwner;         /* 1: the copy gets the source's owner and group */
    int copyAcl;           /* copy the ACL with the ACL tool */
    int enforceAclInherit; /* KESTCopyFileCopy: enforce ACL inheritance on the destination */
    int clearArchiveBit;   /* clear the source's archive bit after a copy */
    void (*progress)(uint64_t amount, uint64_t done);
    void (*onError)(const char *path, int errorCode);
    int (*isCancelled)(void);
    int (*renameOnClash)(const char *dest, char *out, int size, int err);
    int eaDirFlag;         /* KESTEACopy's EA-directory flag */
    unsigned defaultUid;   /* owner root gives a copy without keepOwner; 0 means 1024 */
    unsigned defaultGid;   /* group likewise; 0 means 100 */
    int noMediaIndex;      /* 1: KESTEACopy gets media-index flag 0 */
};
#ifndef KEST_COPY_OPTIONS_TYPEDEF
#define KEST_COPY_OPTIONS_TYPEDEF /* kestshare.h names it too; C99 takes one typedef */
typedef struct KEST_COPY_OPTIONS KEST_COPY_OPTIONS;
#endif

/* Copies or moves one regular file with the umask cleared; then, on
 * success, clears the source's archive bit and enforces ACL inheritance on
 * the destination as the options ask. 0 (also for a skipped or cancelled
 * file: a cancel removes the partial copy, keeps the source and leaves
 * KEST_COPY_ERR_CANCELLED set) or -1. */
KLIB_API int KESTCopyFileCopy(const char *szSrc, const char *szDst, const KEST_COPY_OPTIONS *pOpts) KLIB_NOEXCEPT;

/* The worker of KESTCopyFileCopy: dstFsType is a KEST_FS_TYPE or -1 to
 * find it from the destination's directory; belowShare goes to KESTEACopy
 * as its file-index flag. */
KLIB_API int KESTCopyFileCopyInternal(const char *szSrc, const char *szDst, const KEST_COPY_OPTIONS *pOpts,
                                      int dstFsType, int belowShare) KLIB_NOEXCEPT;

/* Copies size bytes from in to out in 8 MiB blocks, reporting each block;
 * a cancel sets KEST_COPY_ERR_CANCELLED. 0 or -1. */
KLIB_API int KESTCopyFileCopyFd(int in, int out, uint64_t size, void (*progress)(uint64_t, uint64_t),
                                int (*isCancelled)(void)) KLIB_NOEXCEPT;

/* Writes the whole buffer, repeating short writes. length, or -1 with
 * errno as the write left it and 0x0D00 (bad arguments) or 0x0B00. */
KLIB_API int KESTCopyWriteAll(int fd, const void *pBuf, int length) KLIB_NOEXCEPT;

/* Opens szPath with flags and mode and returns the descriptor (the caller
 * closes it) when it is a regular file (tested on the open descriptor),
 * else -1; pSt and pKst, those given, receive its status. -1 with 0x0D00
 * (no path, or neither status pointer), 0x0900 (it cannot be opened, or is
 * no regular file: errno EINVAL), 0x2700 or 0x0A00 (its status cannot be
 * read). No symbolic link on the path is followed but the appliance's own
 * in /var/services (0x0900, errno ELOOP); a FIFO never holds the call;
 * write access (O_WRONLY, O_RDWR, O_TRUNC) is refused (0x0900, errno EPERM)
 * on a second name of another's file in a folder others can write. */
KLIB_API int KESTCopyOpenAndCheckIsRegular(const char *szPath, int flags, mode_t mode, KEST_COPY_STAT64 *pSt,
                                           KEST_STAT *pKst) KLIB_NOEXCEPT;

/* The first free name "<base> (<n>).<ext>" or "<base> (<n>)" for n = 1 to
 * 98 into szOut. Fits renameOnClash (err is not used). 0; -1 with 0x0D00
 * (a NULL argument, cbOut below 1, a name that does not fit) or 0x2100
 * (all 98 names taken). */
KLIB_API int KESTCopyGetUniqueName(const char *szPath, char *szOut, int cbOut, int err) KLIB_NOEXCEPT;

/* Copies or moves the directory tree szSrc to szDst (szDst itself is
 * created or merged into). 0 or -1. */
KLIB_API int KESTCopyFileCopyDirectory(const char *szSrc, const char *szDst,
                                       const KEST_COPY_OPTIONS *pOpts) KLIB_NOEXCEPT;

/* The recursive worker of KESTCopyFileCopyDirectory. */
KLIB_API int KESTCopyDirectoryTree(const char *szSrc, const char *szDst, const KEST_COPY_OPTIONS *pOpts,
                                   int srcFsType, int dstFsType, int belowShare) KLIB_NOEXCEPT;

/* Copies a share directory to another volume through "<parent>/@tmp" of
 * the destination and puts it in place; the source is removed afterwards
 * unless keepSource is set. 0 or -1. */
KLIB_API int KESTCopyDirToExternal(const char *szSrc, const char *szDst, int keepSource,
                                   const KEST_COPY_OPTIONS *pOpts) KLIB_NOEXCEPT;

KLIB_END_DECLS

#endif
