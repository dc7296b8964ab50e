/* Macintosh and Windows metadata beside files: companion paths ("@eaDir"
 * streams, "._" AppleDouble files), the attribute stream store, native
 * extended attributes and resource forks, and the companions' copy, rename,
 * removal and upgrade.
 *
 * C-compatible. Operations return -1 (or NULL) on failure and leave the
 * reason in the error state of kestcore; the other negative values some
 * return are answers, as their comments say. */
#ifndef KESTEA_H
#define KESTEA_H

#include <stdint.h>

#include "kestcore/defs.h"
#include "kestcore/list.h"

KLIB_BEGIN_DECLS

/* Stream names. */
#define KEST_EA_STREAM_RESOURCE "KestResource"
#define KEST_EA_STREAM_ATTR     "KestEAStream"

/* Lock types of KESTEASOpen and KESTEASLockSet. */
#define KEST_EAS_LOCK_READ  0
#define KEST_EAS_LOCK_WRITE 1
#define KEST_EAS_LOCK_NONE  2

/* Flags of KESTEASWrite. */
#define KEST_EAS_WRITE_OVERWRITE 1 /* an existing value may be written */
#define KEST_EAS_WRITE_EXISTING  2 /* the value must exist */

/* Flags of KESTEAXattrSet. */
#define KEST_EA_XATTR_CREATE  1
#define KEST_EA_XATTR_REPLACE 2

/* One AppleDouble entry of the stream header, in host byte order. */
typedef struct {
    uint32_t id;
    uint32_t offset;
    uint32_t length;
} KEST_EAS_AD_ENTRY;

/* The 120-byte attribute-stream header in host byte order. */
typedef struct {
    uint32_t magic;            /* 0x00051607 */
    uint32_t version;          /* 0x00020000 */
    char filler[16];           /* "Mac OS X        " in a new stream */
    uint16_t entryCount;       /* 2 */
    KEST_EAS_AD_ENTRY ad[2];   /* {9, 50, end - 50}, {2, end, 0} */
    uint8_t finderInfo[32];
    uint8_t pad[2];
    uint32_t attrMagic;        /* "ATTR" */
    uint32_t debugTag;
    uint32_t totalSize;        /* end of file */
    uint32_t dataStart;        /* first value; 120 without attributes */
    uint32_t dataLength;       /* sum of the value lengths */
    uint32_t reserved[3];
    uint16_t flags;
    uint16_t attrCount;
} KEST_EAS_HEADER;

/* One attribute of a stream. */
typedef struct {
    uint32_t offset;  /* of the value from the start of the file */
    uint32_t length;  /* of the value */
    uint16_t flags;
    uint8_t nameLen;  /* with the NUL */
    char *name;       /* owned by the handle */
} KEST_EAS_ENTRY;

/* An open attribute stream; freed by KESTEASClose. The descriptor is the
 * caller's. */
typedef struct {
    KEST_EAS_HEADER header;
    KEST_EAS_ENTRY *entries;
    int capacity;
    int fd;
    int lock; /* KEST_EAS_LOCK_* held */
} KEST_EAS;

/* Which indexes a rename or removal notifies; NULL means both. */
typedef struct {
    int32_t fileIndex;
    int32_t mediaIndex;
} KEST_EA_INDEX_OPTS;

/* ---- companion paths ---- */

/* The stream companion of szPath: mode non-zero "D@eaDir/N@stream" (N cut to
 * 242 bytes), mode 0 "D@eaDir/N/stream". 0, or -1 (0x0D00; 0xC300 with
 * ENAMETOOLONG when it does not fit cbOut or 4096). */
KLIB_API int KESTEAPath(int mode, const char *szPath, const char *szStream, char *szOut, int cbOut) KLIB_NOEXCEPT;
/* The EA directory: mode non-zero "D@eaDir", mode 0 "D@eaDir/N". 0, or -1
 * (0x0D00 with ENOENT; 0xC300 with ENAMETOOLONG). */
KLIB_API int KESTEADirPath(int mode, const char *szPath, char *szOut, int cbOut) KLIB_NOEXCEPT;
/* The AppleDouble companion "D._N". 0, or -1 (0x0D00; 0xC300 when N is
 * longer than 253 bytes or the path does not fit cbOut). */
KLIB_API int KESTEAADPath(const char *szPath, char *szOut, int cbOut) KLIB_NOEXCEPT;
/* 0 for a valid "._" file whose data file exists; -2 not a "._" name, -3
 * unreadable, not a regular file or without the magic, -4 no data file:
 * answers, which set no code; -1 with 0x0D00 for NULL or "". No link is
 * followed to the "._" file. */
KLIB_API int KESTEACheckADFile(const char *szPath) KLIB_NOEXCEPT;
/* 1 when the last component is a hidden metadata name, 0 when not; -1
 * with 0x0D00 for NULL, 0x9A00 for an absolute path ending in '/'. */
KLIB_API int KESTEAIsHiddenDir(const char *szPath) KLIB_NOEXCEPT;
/* The same for a name: 0 at once unless it begins with '@' or '.'. */
KLIB_API int KESTEAIsHiddenName(const char *szName) KLIB_NOEXCEPT;
/* Pushes the hidden names onto *pList (allocated when NULL: the caller
 * frees it with KLIBCSzListFree, after a failure too). 0, or -1 (0x0D00
 * without pList, else the list's code). */
KLIB_API int KESTEAHiddenDirListGet(KLIB_SZ_LIST **pList) KLIB_NOEXCEPT;
/* Creates an EA directory (and with createParent its parent) as root,
 * mode 0777 with the EA-directory ACL; one that exists is left as it is.
 * No link is followed on the path, and a link or file at the name is not
 * taken for the directory. 0, or -1 (0x0D00 NULL, "" or createParent
 * without a '/'; 0x0300 when a caller not root may not write the folder
 * it goes into; 0x3C00 when root cannot be had or mkdir fails; 0x2A00
 * when the mode, the ACL tool or the HFS+ flag fails). */
KLIB_API int KESTEAMkdir(int createParent, const char *szPath) KLIB_NOEXCEPT;
/* Opens a stream companion with open(2) flags (with O_CREAT its EA
 * directory is made first; mode non-zero upgrades older companions when
 * none is there), following no link on the path; the descriptor, which
 * the caller closes, or -1 (0x0D00, 0x0900 with open's errno, or the code
 * of the path or the folder made). */
KLIB_API int KESTEAOpen(int mode, const char *szPath, const char *szStream, int flags) KLIB_NOEXCEPT;

/* ---- the attribute stream store ---- */

/* Reads the stream open on fd (an empty one reads as a new stream) under a
 * KEST_EAS_LOCK_* lock of the whole file, never waited for. The handle
 * (the caller's, freed by KESTEASClose), or NULL (0x0D00, 0x0400 when the
 * lock is held elsewhere, 0x0A00, 0x4000 for a stream whose sizes and
 * offsets do not hold together, 0x0200); nothing is left locked. */
KLIB_API KEST_EAS *KESTEASOpen(int fd, int lockType) KLIB_NOEXCEPT;
/* Drops the lock and frees the handle; fd stays open. 0, or -1 (0x0D00;
 * 0x0400 when the unlock failed, the handle freed all the same). */
KLIB_API int KESTEASClose(KEST_EAS *pEas) KLIB_NOEXCEPT;
/* 0, or -1 (0x0D00, 0x0400 when another process holds a lock in the way). */
KLIB_API int KESTEASLockSet(KEST_EAS *pEas, int lockType) KLIB_NOEXCEPT;
/* The index of the entry named szName (the last of that name), or -1
 * with 0x2000, also for NULL. */
KLIB_API int KESTEASSearch(const KEST_EAS *pEas, const char *szName) KLIB_NOEXCEPT;
/* Writes cbData bytes at position of the value szName (made when absent;
 * never shortened) and writes the stream back and syncs it; needs the
 * write lock (0x0300). An existing value without
 * KEST_EAS_WRITE_OVERWRITE: 0 for cbData 0, else -1 with 0x2100 (errno
 * EEXIST); an absent one with KEST_EAS_WRITE_EXISTING: -1 with 0x2000
 * (errno ENOENT). 0, or -1 (0x0D00 also for a name over 254 bytes or a
 * stream that would pass 4 GiB; 0x0A00, 0x0B00, 0x2A00 the sync, 0x0200).
 * A failed write can leave the file inconsistent. */
KLIB_API int KESTEASWrite(KEST_EAS *pEas, const char *szName, const void *pData, uint32_t cbData,
                          uint32_t position, int flags) KLIB_NOEXCEPT;
/* Moves entry index last (remove: drops it, its name freed) and reads the
 * value area without it, then (keeping it) its value, into the caller's
 * pBuf of cbBuf bytes: the header's data length, less the value's with
 * remove. Changes only the handle. 0, or -1 (0x0D00, 0x0100 when pBuf is
 * NULL or smaller, 0x0A00, 0x0200), the handle then unchanged. */
KLIB_API int KESTEASUpdateEntry(KEST_EAS *pEas, int index, void *pBuf, uint32_t cbBuf, int remove) KLIB_NOEXCEPT;
/* Writes the header (its sizes made to agree with the data area) and the
 * entry table at the start of the file. 0, or -1 (0x0D00, 0x0B00). */
KLIB_API int KESTEASWriteHeader(KEST_EAS *pEas) KLIB_NOEXCEPT;
/* fsync of the stream's descriptor. 0, or -1 (0x0D00, 0x2A00). */
KLIB_API int KESTEASFlush(KEST_EAS *pEas) KLIB_NOEXCEPT;
/* Adds count zeroed slots to the entries (5 for 0), owned by the handle.
 * 0, or -1 (0x0D00 for a negative count, 0x0200). */
KLIB_API int KESTEASAllocEntry(KEST_EAS *pEas, int count) KLIB_NOEXCEPT;

/* ---- native attributes and resource forks ---- */

/* Pushes the path's attribute names onto *pList (allocated when NULL: the
 * caller frees it with KLIBCSzListFree). 0, or -1 (0x0D00; 0x2A00 when the
 * attribute calls fail or the path has none; 0x0100 when the list cannot
 * be made or grow). */
KLIB_API int KESTEAXattrEnum(const char *szPath, KLIB_SZ_LIST **pList) KLIB_NOEXCEPT;
/* The value's length (cbBuf 0: only asks it), or -1 with errno as the
 * attribute calls leave it and 0x0700 (ENODATA, ENOENT), 0xBF00 (ERANGE:
 * cbBuf smaller), 0x0300 (EACCES, EPERM) or 0x2A00; 0x0D00. The resource fork also 0x0700 for a
 * folder or an empty fork (ENODATA), 0x2700, 0x0300 when a caller not
 * root may not read the file, 0x0A00. Links on the path are followed, as
 * the attribute calls do. */
KLIB_API int KESTEAXattrGet(const char *szPath, const char *szName, void *pBuf, int cbBuf) KLIB_NOEXCEPT;
/* Sets the value on the file or folder at the path, reached through no
 * link (a user's second name of another's file: EPERM). 0, or -1 with
 * errno and a code: KEST_EA_XATTR_CREATE fails with EEXIST (0x2100) when
 * the value exists, KEST_EA_XATTR_REPLACE with ENODATA (0x0700) when it
 * does not; 0x0700 for no file, 0x0300 (EACCES, EPERM), 0x2A00 another
 * failure; 0x0D00 (cbValue must be above 0). The resource fork also 0x0300 as in KESTEAXattrGet
 * and 0x0B00. */
KLIB_API int KESTEAXattrSet(const char *szPath, const char *szName, const void *pValue, int cbValue,
                            int flags) KLIB_NOEXCEPT;

/* ---- copy ---- */

/* Carries the companions of szSrc to szDst, converted for the kinds of the
 * two volumes (a type of -1 is found from the path), with the EA folder; a
 * move removes the source's once copied. The index flags ask for the
 * indexers' notifications. 0 or -1 with the failing step's code. */
KLIB_API int KESTEACopy(const char *szSrc, const char *szDst, int move, int eaDirFlag, int srcType, int dstType,
                        int fileIndex, int mediaIndex) KLIB_NOEXCEPT;
/* Mode 0 stream to "._", 1 "._" to stream, 2 and 3 copy unchanged (3 and 0
 * check the destination name). 0 or a negative code. */
KLIB_API int EACopyAdoubleV2(const char *szSrc, const char *szDst, int mode) KLIB_NOEXCEPT;
/* The destination EA directory of szPath made ready (mode 0: one that
 * exists is made anew; 1: kept), its path into szOut when given. 0 or -1
 * (0x0D00, 0x0100 when szOut is too small, else the path's or mkdir's). */
KLIB_API int KESTEADirPrepare(int mode, const char *szPath, char *szOut, int cbOut) KLIB_NOEXCEPT;
/* Copies one stream companion (none at the source: 0), removing the
 * source's with removeSrc. 0 or -1 (0x0D00; 0x2900, 0x2400 or the copy's
 * code; 0x2A00 when the source's cannot be removed). */
KLIB_API int KESTEAStreamCopy(const char *szSrc, const char *szDst, const char *szStream, int removeSrc) KLIB_NOEXCEPT;
/* Converts between streams and native attributes for the two types. 0; -1
 * with the failing step's code; -2 when only the resource stream failed
 * between two stream volumes. */
KLIB_API int KESTEAStreamCopyByType(const char *szSrc, const char *szDst, int removeSrc, int srcType,
                                    int dstType) KLIB_NOEXCEPT;
/* Writes the native attributes of szSrc into the streams of szDst. 0 or -1
 * with the failing step's code. */
KLIB_API int KESTEAXattrToStreams(const char *szSrc, const char *szDst) KLIB_NOEXCEPT;

/* ---- rename, removal, upgrade ---- */

/* Renames the companions after the file itself was renamed (fsType -1:
 * that of szNew). 0 on FAT-type volumes whatever moved; elsewhere the sum
 * of the three companion renames (0 when all succeeded, down to -3). -1
 * also for NULL (0x0D00) or a type that cannot be found. */
KLIB_API int KESTEARename(const char *szOld, const char *szNew, int fsType, const KEST_EA_INDEX_OPTS *pOpts) KLIB_NOEXCEPT;
/* Renames one companion: mode 1 the stream szStream, 0 the path's own EA
 * directory. 0 or -1 (0x0D00 another mode or no stream, 0x2800). */
KLIB_API int KESTEARenameOne(int mode, const char *szOld, const char *szNew, const char *szStream) KLIB_NOEXCEPT;
/* Removes the companions of a removed file or folder. 0 or -1 (0x0D00,
 * 0x3900 when one stays). */
KLIB_API int KESTEARemove(const char *szPath, int fsType, const KEST_EA_INDEX_OPTS *pOpts) KLIB_NOEXCEPT;
/* KESTEARemove without options, the resource stream left in place. */
KLIB_API int KESTEARemoveWithoutResource(const char *szPath, int fsType) KLIB_NOEXCEPT;
/* Mode 0 removes the path's own EA directory with all it holds, mode 1 its
 * two stream companions; none there is 0. 0 or -1 (0x0D00, 0x3900). */
KLIB_API int KESTEARemoveData(int mode, const char *szPath) KLIB_NOEXCEPT;
/* Removes the "@eaDir" holding szPath when nothing but a ".cover" file is
 * left in it. 0 or -1. */
KLIB_API int EARemoveEADir(const char *szPath) KLIB_NOEXCEPT;
/* Brings older companions of the stream to the current form, never
 * through a link. 0 upgraded, 1 current companion present, 2 nothing to
 * upgrade, or -1 (0x0D00 for a stream not beginning with "KEST", 0x2800
 * when a companion cannot be moved or is a link, 0x3900 when the emptied
 * EA directory stays, 0x0900, 0x2A00, or the stream's code). Kept as
 * callers know it: the resource stream answers only the EA directory's
 * removal (a failed rename or a companion not in the form is 0 with
 * 0x2800 or 0x4000 left), a named stream whose move fails is 0, and the
 * attribute stream's values that cannot be stored are skipped. */
KLIB_API int KESTEAUpgrade(const char *szPath, const char *szStream) KLIB_NOEXCEPT;
/* Sets the archive bit of the file or folder at the path, reached
 * through no link and never a FIFO (a user's second name of another's
 * file is refused): the file-control call's result, or -1 (0x0D00, 0x0900
 * when it cannot be opened so, 0x2A00 when the call fails). */
KLIB_API int KESTEAFileArchiveBitSet(const char *szPath) KLIB_NOEXCEPT;
/* Media indexer: 1 add, 2 delete, 3 add tree, 4 rename (szOther the old
 * path), 7 delete tree, for an indexed path; started detached, never
 * waited for. 0, also when nothing is to be indexed (or media indexing is
 * off) and when the detached start failed and the indexer ran here (with
 * 0x9700 left); -1 with 0x0D00 for mode 4 without szOther, or when a path
 * it would be given is refused as KESTIndexIndexAdd refuses it (the indexer
 * is then not run). */
KLIB_API int KESTEAIndex(const char *szPath, const char *szOther, int mode) KLIB_NOEXCEPT;

/* ---- FAT names ---- */

/* "%s/%s" of szPath's directory and its last component with every character
 * FAT refuses replaced by '-'. 0, or -1 (0x0D00 for a path not absolute or
 * "/", 0x0100 when szOut is too small). */
KLIB_API int KESTCopyStrReplaceFatReservedChar(const char *szPath, char *szOut, int cbOut) KLIB_NOEXCEPT;

KLIB_END_DECLS

#endif
