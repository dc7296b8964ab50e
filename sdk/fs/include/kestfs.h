/* Mounted file systems: what is mounted where, with which file system, how
 * much room it has and whether it may be written; file systems recognised
 * from their superblocks; the progress files of resize2fs and mkfs.
 *
 * C-compatible. Operations return -1 (or 0 where stated) on failure and leave
 * the reason in the error state of kestcore. */
#ifndef KESTFS_H
#define KESTFS_H

#include <stdint.h>

#include "kestcore/defs.h"
#include "kestcore/list.h"

KLIB_BEGIN_DECLS

/* The program's own file-system ids: an index in the name table
 * "reiserfs", "vfat", "ext3", "ext4", "ntfs", "cifs", "hfsplus", "iso9660",
 * "udf". As a mask bit a type is 1 << id. */
typedef int KEST_FS_TYPE;
#define KEST_FS_UNKNOWN  (-1)
#define KEST_FS_REISERFS 0
#define KEST_FS_VFAT     1
#define KEST_FS_EXT3     2
#define KEST_FS_EXT4     3
#define KEST_FS_NTFS     4
#define KEST_FS_CIFS     5
#define KEST_FS_HFSPLUS  6
#define KEST_FS_ISO9660  7
#define KEST_FS_UDF      8
#define KEST_FS_TYPE_COUNT 9

/* FS_INFO access values. */
#define KEST_FS_ACCESS_RW 1
#define KEST_FS_ACCESS_RO 2

/* KEST_FS_PATH_FILTER access flags. */
#define KEST_FS_FILTER_RW 1
#define KEST_FS_FILTER_RO 2

/* Set when the mount table cannot be listed (KESTFSHasMountPoint). */
#define KEST_FS_ERR_MOUNT_LIST 0x6A00

/* One mounted file system (536 bytes). */
typedef struct {
    char szMountPath[256]; /* the path as the caller gave it */
    char szDevice[256];    /* the mount source */
    uint64_t ullAvail;     /* bytes free to users: f_bsize * f_bavail */
    uint64_t ullTotal;     /* bytes in all: f_bsize * f_blocks */
    int access;            /* KEST_FS_ACCESS_RO when the options begin "ro", else _RW */
    int fsType;            /* KEST_FS_TYPE */
} FS_INFO;

/* Which mount points KESTFSPathEnum lists: those beginning with szPrefix
 * (NULL: all) and, when access is not 0, whose options begin "rw" (flag
 * KEST_FS_FILTER_RW) or "ro" (flag KEST_FS_FILTER_RO). */
typedef struct {
    const char *szPrefix;
    int access;
} KEST_FS_PATH_FILTER;

/* Frees one record (NULL allowed). */
KLIB_API void FSInfoFree(FS_INFO *pInfo) KLIB_NOEXCEPT;

/* Measures every mounted path of pList: *prgpInfo gets a new array with one
 * slot per list item, holding a record for each item that is a mount point
 * of a known file-system type and NULL for the others. Returns the number of
 * records; -1 on failure (nothing is handed back). The caller frees each
 * record with FSInfoFree and the array with free(). */
KLIB_API int FSInfoGetAll(const KLIB_SZ_LIST *pList, FS_INFO ***prgpInfo) KLIB_NOEXCEPT;

/* FSInfoGetAll for one path: *ppInfo gets its record (the caller frees it
 * with FSInfoFree), or NULL when the path is not a mount point or on
 * failure. Returns 1, 0 or -1. */
KLIB_API int FSInfoGet(const char *szPath, FS_INFO **ppInfo) KLIB_NOEXCEPT;

/* The KEST_FS_TYPE of the file system holding szPath by its statfs magic
 * (ext4 reads as ext3). With fallback set, a NULL or missing path asks about
 * the current directory instead. -1 for an unlisted type or a failure. */
KLIB_API int KESTGetFSType(const char *szPath, int fallback) KLIB_NOEXCEPT;

/* Bytes available to users on the file system holding szPath; 0 on error. */
KLIB_API uint64_t KESTFSGetFSAvailSize(const char *szPath) KLIB_NOEXCEPT;

/* Pushes the mount points that pFilter selects (NULL: all) onto *pList, an
 * allocated list. Returns 0 or -1 (0x0D00, 0x0900 for the mount table; the
 * points before a failed push stay pushed). */
KLIB_API int KESTFSPathEnum(const KEST_FS_PATH_FILTER *pFilter, KLIB_SZ_LIST **pList) KLIB_NOEXCEPT;

/* 1 when a mount point lies at or below the directory szDir (whole path
 * components), 0 when none does, -1 on failure. */
KLIB_API int KESTFSHasMountPoint(const char *szDir) KLIB_NOEXCEPT;

/* The device mounted at the /volume* mount point that holds szPath, or a
 * "/dev/" path as it is, into szDev (cut to cbDev). Returns 0 or -1. */
KLIB_API int KESTFSVolPathToDevPath(const char *szPath, char *szDev, int cbDev) KLIB_NOEXCEPT;

/* KEST_FS_EXT3 or KEST_FS_EXT4 from the superblock of the device that holds
 * szPath (a path under a volume), else -1. */
KLIB_API int KESTFSGetExtType(const char *szPath) KLIB_NOEXCEPT;

/* KEST_FS_EXT3 or KEST_FS_EXT4 from the superblock of szDevPath, else -1. */
KLIB_API int KESTFSGetExtTypeByDev(const char *szDevPath) KLIB_NOEXCEPT;

/* KEST_FS_HFSPLUS, KEST_FS_EXT4 (extents) or KEST_FS_EXT3 from the superblock
 * at byte 1024 of szDevPath; -1 (0xD900 for an unknown superblock). */
KLIB_API int KESTFSSuperblockTypeGet(const char *szDevPath) KLIB_NOEXCEPT;

/* 1 when szDevPath holds the appliance kernel's reiserfs superblock, else 0. */
KLIB_API int KESTFSIsReiserFSDev(const char *szDevPath) KLIB_NOEXCEPT;

/* The KEST_FS_TYPE named exactly szName, or -1. */
KLIB_API int KESTFSGetFSIdByName(const char *szName) KLIB_NOEXCEPT;

/* The mask bit of the file system named exactly szName, or 0. */
KLIB_API int KESTFSGetFSBitByName(const char *szName) KLIB_NOEXCEPT;

/* Waits for a running resize2fs of szDevPath (root's process of that
 * command name) to report its progress in /tmp/resize2fs.progress.<name>
 * and gives the percent (0 on failure). Returns 0, or -1 once no resize2fs
 * has been seen for five checks or after ten checks in all (0x0600), or at
 * once when the processes cannot be listed (0x0A00). */
KLIB_API int KESTFSExpandProgressGet(const char *szDevPath, float *pPercent) KLIB_NOEXCEPT;

/* The blocks done and in all from /tmp/mkfs.progress.<name> ("%lu/%lu").
 * Returns 0 or -1. */
KLIB_API int KESTFSMkfsStatusGet(const char *szDevPath, uint64_t *pDone, uint64_t *pTotal) KLIB_NOEXCEPT;

/* The file-name part of a device path: after "/dev/" with every '/' made
 * '.' (/dev/vg1/volume_1 -> vg1.volume_1), else the text after the last '/',
 * cut to cbName. Returns 0 or -1. */
KLIB_API int KESTFSDevPathToName(const char *szDevPath, char *szName, int cbName) KLIB_NOEXCEPT;

/* "mkdir -p" of szPath. Existing directories are left as they are; each
 * directory made gets mode (-1: 0777 under the umask; otherwise exactly
 * mode) and, unless uid and gid are both -1, that owner (a -1 one taking the
 * effective id). An existing non-directory is replaced when replace is set,
 * else the call fails: errno EEXIST and 0x0800 for the last component,
 * ENOTDIR and 0xA100 for an inner one; a failing mkdir sets 0x3C00.
 * *pStop (NULL allowed) gets the offset where the walk stopped: the end of
 * the failing component, or the path's length. Returns 0 or -1. */
KLIB_API int KESTFSMkdirP(const char *szPath, int *pStop, int replace, int uid, int gid, int mode) KLIB_NOEXCEPT;

/* Bytes of the regular files below szDir (links followed, every directory
 * counted once, names beginning with '.' not counted). 0 on error (0x0D00,
 * 0xBE00 for a path that is no directory). */
KLIB_API uint64_t KESTFSGetFullDirSize(const char *szDir) KLIB_NOEXCEPT;

/* Unmounts, deepest first, the mounts whose type's bit is in fsMask at
 * szPath (recursive: at or below it) with "kestmount --remove". Nothing
 * unless the mask holds the cifs, iso9660 or udf bit. Returns 0 or -1. */
KLIB_API int KESTFSIsoRemoteUnmount(const char *szPath, int fsMask, int recursive) KLIB_NOEXCEPT;

KLIB_END_DECLS

#endif
