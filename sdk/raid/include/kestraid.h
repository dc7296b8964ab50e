/* RAID arrays: the md arrays every data space is built on, read from the
 * driver and its sysfs files, their members and health, rebuild progress,
 * member superblocks (through mdadm) and the removal of an array. Arrays are
 * named by their block device /dev/md<N>.
 *
 * C-compatible. Operations return -1 on failure and leave the reason in the
 * error state of kestcore. */
#ifndef KESTRAID_H
#define KESTRAID_H

#include <stdint.h>

#include "kestcore/defs.h"
#include "kestcore/list.h"

KLIB_BEGIN_DECLS

/* Level bits. */
#define KEST_RAID_LEVEL_RAID0  1
#define KEST_RAID_LEVEL_RAID1  2
#define KEST_RAID_LEVEL_RAID5  4
#define KEST_RAID_LEVEL_RAID6  8
#define KEST_RAID_LEVEL_RAID10 16
#define KEST_RAID_LEVEL_LINEAR 32

/* Array status. */
#define KEST_RAID_STATUS_NORMAL   1
#define KEST_RAID_STATUS_DEGRADED 2
#define KEST_RAID_STATUS_CRASHED  4

/* Member states, one bit each. */
#define KEST_RAID_DISK_IN_SYNC      1
#define KEST_RAID_DISK_FAULTY       2
#define KEST_RAID_DISK_ERROR        4
#define KEST_RAID_DISK_REBUILDING   8  /* a spare being rebuilt into a slot */
#define KEST_RAID_DISK_SPARE        16 /* a spare without a slot */

/* Rebuild states. */
#define KEST_RAID_REBUILD_NONE    0
#define KEST_RAID_REBUILD_RUNNING 1 /* with progress */
#define KEST_RAID_REBUILD_STARTED 2 /* nothing done yet */

#define KEST_RAID_PATH_MAX 128
#define KEST_RAID_UUID_MAX 64

/* The driver's array information (72 bytes, ints, in the driver's order). */
typedef struct {
    int32_t major_version;
    int32_t minor_version;
    int32_t patch_version;
    int32_t ctime;
    int32_t level; /* -1 linear, 0, 1, 4, 5, 6, 10 */
    int32_t size;  /* KiB used on each member */
    int32_t nr_disks;
    int32_t raid_disks;
    int32_t md_minor;
    int32_t not_persistent;
    int32_t utime;
    int32_t state;
    int32_t active_disks;
    int32_t working_disks;
    int32_t failed_disks;
    int32_t spare_disks;
    int32_t layout;
    int32_t chunk_size;
} RAID_ARRAY_INFO;

/* Rebuild status (20 bytes, packed on 4): done and total are the driver's
 * counters, meaningful only as a ratio. */
#pragma pack(push, 4)
typedef struct {
    int32_t state; /* KEST_RAID_REBUILD_* */
    uint64_t done;
    uint64_t total;
} RAID_REBUILD_STATUS;
#pragma pack(pop)

/* One member. */
typedef struct _RAID_DISK {
    char szPath[KEST_RAID_PATH_MAX]; /* /dev/<dev>, the member partition */
    int state;                       /* one KEST_RAID_DISK_* bit */
    int slot;                        /* -1 when the driver reports none */
    struct _RAID_DISK *next;
} RAID_DISK;

/* One array. */
typedef struct {
    int mdNum;                          /* N of /dev/md<N> */
    char szPath[KEST_RAID_PATH_MAX];    /* /dev/md<N> */
    char szUUID[KEST_RAID_UUID_MAX];    /* not filled by KESTRaidInfoGet */
    int level;                          /* one KEST_RAID_LEVEL_* bit, 0 for another level */
    int sbMajor;
    int sbMinor;
    int status;                         /* KEST_RAID_STATUS_* */
    RAID_REBUILD_STATUS rebuild;
    uint64_t size;                      /* bytes */
    uint64_t memberSize;                /* bytes used on each member; 0 for raid0 and linear */
    int raidDisks;
    int activeDisks;
    int spareDisks;
    RAID_DISK *disks;
} RAID_INFO;

/* A list of arrays; only the head's refs count. */
typedef struct _RAID_LIST {
    RAID_INFO *info;
    struct _RAID_LIST *next;
    int refs;
} RAID_LIST;

/* What "mdadm -E" says of a member (the caller zeroes it). */
typedef struct {
    int major;
    int minor;
    char szUUID[KEST_RAID_UUID_MAX];
    char szMdPath[64]; /* /dev/md<N> */
    int level;         /* one KEST_RAID_LEVEL_* bit */
    int raidDevices;
    int role;          /* the member's position, -1 spare */
    int events;
} RAID_SUPERBLOCK;

/* Path modes of RAID_SEARCH. */
#define KEST_RAID_SEARCH_ARRAY  1 /* szPath is an array path */
#define KEST_RAID_SEARCH_MEMBER 2 /* szPath is a member disk */

/* Criteria of KESTRaidListSearch, all optional. */
typedef struct {
    const char *szPath;
    int *pRebuild;   /* 0 not syncing, 1 syncing */
    int *pPartition;
    int pathMode;    /* KEST_RAID_SEARCH_* */
} RAID_SEARCH;

/* Records and lists. The allocators give a zeroed record, or NULL with
 * 0x0200; the frees take NULL. */
/* Freed with KESTRaidInfoFree (its members with it). */
KLIB_API RAID_INFO *KESTRaidInfoAlloc(void) KLIB_NOEXCEPT;
KLIB_API void KESTRaidInfoFree(RAID_INFO *pInfo) KLIB_NOEXCEPT;
/* A deep copy (its member chain in reverse order; freed with
 * KESTRaidInfoFree), or NULL (0x0D00, 0x0200). */
KLIB_API RAID_INFO *KESTRaidInfoDup(const RAID_INFO *pInfo) KLIB_NOEXCEPT;
/* Freed with KESTRaidDiskListFree, or by the list it is pushed onto. */
KLIB_API RAID_DISK *KESTRaidDiskListAlloc(void) KLIB_NOEXCEPT;
/* Puts pDisk at the head of *ppList, which takes it. 0; -1 (0x0D00). */
KLIB_API int KESTRaidDiskListPush(RAID_DISK **ppList, RAID_DISK *pDisk) KLIB_NOEXCEPT;
KLIB_API void KESTRaidDiskListFree(RAID_DISK *pList) KLIB_NOEXCEPT;
/* The first push makes the head; later ones go right after it. The list
 * takes pInfo: KESTRaidListFree frees it. 0; -1 (0x0D00, 0x0200: pInfo is
 * still the caller's). */
KLIB_API int KESTRaidListPush(RAID_LIST **ppList, RAID_INFO *pInfo) KLIB_NOEXCEPT;
/* Drops one reference of the head; the last frees every node and record. */
KLIB_API void KESTRaidListFree(RAID_LIST *pList) KLIB_NOEXCEPT;

/* One array: 1 filled (a new record into *ppInfo, free with
 * KESTRaidInfoFree), 0 no such array (0x0600 left), -1 (0x0D00, 0xBE00 not
 * /dev/md<N>, 0x0200, 0x0900, 0x8000 a driver request that failed, 0xD100
 * a level whose health cannot be judged, or the members' code). *ppInfo is
 * written only for 1. */
KLIB_API int KESTRaidInfoGet(const char *szPath, RAID_INFO **ppInfo) KLIB_NOEXCEPT;
/* Every active array: the number listed (a new list into *ppList, freed
 * with KESTRaidListFree; NULL when none), -1 (0x0D00, 0x8000, or the code
 * of an array that failed otherwise; *ppList then NULL, nothing to free).
 * An array gone meanwhile or of a level that cannot be judged is logged
 * and left out. */
KLIB_API int KESTRaidInfoEnum(RAID_LIST **ppList) KLIB_NOEXCEPT;
/* 1 with *ppInfo (may be NULL) set to the array found, a record of the
 * list (not a copy), 0 none (*ppInfo NULL), -1 (0x0D00). */
KLIB_API int KESTRaidListSearch(RAID_LIST *pList, const RAID_SEARCH *pSearch, RAID_INFO **ppInfo) KLIB_NOEXCEPT;

/* Members of /dev/md<N> from sysfs, in reverse order of their names, into a
 * new *ppList (freed with KESTRaidDiskListFree; NULL for none; what it held
 * is not freed). A member that cannot be read is logged and left out. 0;
 * -1 (0x0D00, 0xBE00 not /dev/md<N>, 0x8000). */
KLIB_API int KESTRaidDiskListGet(const char *szMdPath, RAID_DISK **ppList) KLIB_NOEXCEPT;
/* One member from its directory .../md/dev-<dev> into a new *ppDisk (freed
 * with KESTRaidDiskListFree; written only for 0). 0; -1 (0x0D00, 0x9A00 no
 * "dev-" or a name too long, 0x0900 or 0x0A00 its state or slot file,
 * 0x0200). */
KLIB_API int KESTRaidDiskCreate(const char *szDir, RAID_DISK **ppDisk) KLIB_NOEXCEPT;
/* 1 when a member is on the same disk as szDiskPath (*ppDisk, may be NULL,
 * gets that member of the list), 0, -1 (0x0D00, or the disk path's code). */
KLIB_API int KESTRaidDiskListSearch(RAID_DISK *pList, const char *szDiskPath, RAID_DISK **ppDisk) KLIB_NOEXCEPT;
/* Members whose state has a bit of mask; 0 for an empty (NULL) list, with
 * 0x0D00 left. */
KLIB_API int KESTRaidDiskCount(const RAID_DISK *pList, int mask) KLIB_NOEXCEPT;

/* Health from the members. 0 with *pStatus; -1 (0x0D00, 0xD100 a level
 * this system cannot judge). */
KLIB_API int KESTRaidDecideStatus(const RAID_ARRAY_INFO *pArray, const RAID_DISK *pList, int *pStatus) KLIB_NOEXCEPT;
/* Members the level (a KEST_RAID_LEVEL_* bit) may lose; -1 with 0x0D00
 * for another level. */
KLIB_API int KESTRaidParityDiskCount(int level, int raidDisks) KLIB_NOEXCEPT;

/* Driver requests on an open array (the descriptor stays the caller's).
 * 0; -1 (0x0D00; 0x0600 not an array; 0x8000 another failure, or a status
 * the driver should not give). */
KLIB_API int KESTRaidIoctlInfo(int fd, RAID_ARRAY_INFO *pArray) KLIB_NOEXCEPT;
KLIB_API int KESTRaidIoctlSize(int fd, uint64_t *pBytes) KLIB_NOEXCEPT;
/* *pStatus: KEST_RAID_STATUS_*. */
KLIB_API int KESTRaidIoctlStatus(int fd, int *pStatus) KLIB_NOEXCEPT;
/* *pStatus is cleared first; state NONE when no rebuild runs. */
KLIB_API int KESTRaidRebuildStatusGet(int fd, RAID_REBUILD_STATUS *pStatus) KLIB_NOEXCEPT;
/* Member size in 512-byte sectors from sysfs; 0 on any failure, which
 * sets no code. */
KLIB_API uint64_t KESTRaidComponentSizeGet(int fd) KLIB_NOEXCEPT;
/* Sums of the rebuild counters of the listed arrays (empty names
 * skipped). 0; -1 (0x0D00, 0x0900 an array that cannot be opened, or the
 * driver request's code; *pDone and *pTotal then untouched). */
KLIB_API int KESTRaidRebuildProgressCalculate(const KLIB_SZ_LIST *pMdList, uint64_t *pDone, uint64_t *pTotal) KLIB_NOEXCEPT;

/* 1 active array, 0 not an array (0x0600 left), -1 (0x0D00, 0x0900,
 * 0x8000). */
KLIB_API int KESTRaidIsDetected(const char *szMdPath) KLIB_NOEXCEPT;
/* Sync action of md<N>: idle 0, frozen 1, reshape 2, resync 3, check 4,
 * repair 5, recover 6, another -1. 0; -1 (0x0D00, 0x0900, 0x0A00 its sysfs
 * file; *pAction then untouched). */
KLIB_API int KESTRaidSyncActionGet(int mdNum, int *pAction) KLIB_NOEXCEPT;
/* The array UUID from its first member's superblock (cut to fit). 1, 0 no
 * array, -1 (0x0D00, KESTRaidInfoGet's codes, 0x6100 no member, 0x2000 no
 * superblock on it, or KESTRaidSuperblockGet's code). */
KLIB_API int KESTRaidUUIDGet(const char *szMdPath, char *szUUID, int cbUUID) KLIB_NOEXCEPT;
/* What "mdadm -E" says of szDevice, into the caller's zeroed record (its
 * exit status is not looked at). 1 read, 0 nothing printed, -1 (0x0D00
 * also for a name mdadm could take for an option, 0x2A00 it cannot be
 * started, 0x4000 a line that cannot be read). */
KLIB_API int KESTRaidSuperblockGet(const char *szDevice, RAID_SUPERBLOCK *pSb) KLIB_NOEXCEPT;
/* Stops the array and wipes its members' superblocks (a wipe that fails
 * is logged only). 0 once stopped; -1 (0x0D00, 0xBE00 not /dev/md<N>,
 * 0x2A00 mdadm could not stop it). */
KLIB_API int KESTRaidRemove(const RAID_INFO *pInfo) KLIB_NOEXCEPT;
/* Wipes the superblock of every sd partition that carries szUUID. The
 * number wiped; -1 (0x0D00, 0x0900 the partition table, 0x2A00 at the
 * first wipe that failed: those before it stay wiped). */
KLIB_API int KESTRaidCleanSuperblock(const RAID_INFO *pInfo, const char *szUUID) KLIB_NOEXCEPT;

KLIB_END_DECLS

#endif
