/* Storage spaces: the volumes, iSCSI targets, storage pools, SSD caches and
 * unused arrays the system manages; their enumeration from the space map
 * file /tmp/space/space_mapping.xml and the build-state files, the map's
 * reader and writer, the metadata block every member disk carries, the
 * key/value store of a storage pool and the rebuild of the map from what
 * the disks say, with each space's description.
 *
 * C-compatible. Operations return -1 on failure and leave the reason in the
 * error state of kestcore. */
#ifndef KESTSPACE_H
#define KESTSPACE_H

#include <stdint.h>
#include <stdio.h>

#include "kestcore/defs.h"
#include "kestcore/hash.h"
#include "kestcore/list.h"
#include "kestlvm.h"
#include "kestraid.h"

KLIB_BEGIN_DECLS

/* Space types, one bit each. */
#define KEST_SPACE_TYPE_VOLUME    1
#define KEST_SPACE_TYPE_ISCSI     2
#define KEST_SPACE_TYPE_POOL      4
#define KEST_SPACE_TYPE_SSD_CACHE 8
#define KEST_SPACE_TYPE_UNUSED    16

/* Device types: how a space sits on disks. */
#define KEST_SPACE_DEV_VG_RAID       1 /* a volume group over arrays of partition 5 */
#define KEST_SPACE_DEV_RAID          2 /* an md array, or another group */
#define KEST_SPACE_DEV_SINGLE_DISK   3 /* a partition of one data disk */
#define KEST_SPACE_DEV_WHOLE_DISK    4 /* arrays numbered 101 and up only */
#define KEST_SPACE_DEV_MIXED         5 /* arrays above and at or below 100 */
#define KEST_SPACE_DEV_VG_MULTI_RAID 6 /* a group over several arrays of partition 3 */

/* Flags. */
#define KEST_SPACE_FLAG_CRASHED    1
#define KEST_SPACE_FLAG_DEGRADED   2
#define KEST_SPACE_FLAG_VG_ABNORMAL 4
#define KEST_SPACE_FLAG_BUILDING   8 /* build step 3 or 15 */

/* Status. */
#define KEST_SPACE_STATUS_NORMAL   1
#define KEST_SPACE_STATUS_SYNCING  2
#define KEST_SPACE_STATUS_BUILDING 3

/* Disk containers. */
#define KEST_SPACE_CONTAINER_MIXED    1 /* internal and expansion-unit disks, or several units */
#define KEST_SPACE_CONTAINER_INTERNAL 2
#define KEST_SPACE_CONTAINER_EUNIT    4 /* one expansion unit */

#define KEST_SPACE_MAP_FILE "/tmp/space/space_mapping.xml"
#define KEST_SPACE_TMP_DIR "/tmp/space"
#define KEST_SPACE_HISTORY_DIR "/etc/space"
#define KEST_SPACE_META_FILE "/tmp/space/space_meta.status"

/* One space. */
typedef struct _SPACE_INFO {
    char szPath[128];
    char szReference[257];
    char szDevPath[128];        /* the pool's path for a logical volume of a pool, else szPath */
    char szSnapshotOrigin[128]; /* the snapshot-origin layer's device, or empty */
    char szMountPath[128];      /* the top-most layer's device, or empty */
    int deviceType;             /* KEST_SPACE_DEV_* */
    int flags;                  /* KEST_SPACE_FLAG_* */
    int status;                 /* KEST_SPACE_STATUS_* */
    int statusDetail;           /* 12, 13, 14 or -1; the build step while built */
    int buildTask;
    uint64_t done;              /* progress: only done / total means anything */
    uint64_t total;
    int pid;                    /* the builder's process, or 0 */
    int diskContainer;          /* KEST_SPACE_CONTAINER_* */
    int type;                   /* one KEST_SPACE_TYPE_* bit */
    int raidClass;              /* device type 1: 1 raid1 or raid5, 2 raid6 */
    uint64_t size;              /* bytes */
    LVM_VG_INFO *pVG;           /* reference-counted, may be NULL */
    RAID_LIST *pRaids;          /* reference-counted, may be NULL */
    struct _SPACE_INFO *next;
} SPACE_INFO;

/* Criteria of an enumeration or search; NULL means "any". */
typedef struct {
    const char *szReference;
    const char *szPath;
    const char *szDisk;
    const char *szVGPath;
    const char *szVGUUID;
    const char *szRaidPath;
    const char *szDevPath;
    const int *pStatus;
    const int *pTypeMask;
} SPACE_FILTER;

/* One build-state file /tmp/space/space_building_<pid>_<sequence>. */
typedef struct _SPACE_BUILD_OBJECT {
    int pid;
    int sequence;
    int spaceType;
    int deviceType;
    int step;
    int buildTask;
    char szPath[257];
    KLIB_SZ_LIST *pBuildingDevices;
    KLIB_SZ_LIST *pDisks;
    char szPoolPath[128];
    int raidLevel;  /* one KEST_RAID_LEVEL_* bit */
    int isAddSpare;
    char szReuseSpaceId[128];
    struct _SPACE_BUILD_OBJECT *next;
} SPACE_BUILD_OBJECT;

/* What KESTSpaceDiskListContainerType finds. */
typedef struct {
    int container;     /* KEST_SPACE_CONTAINER_* */
    int internalCount;
    int eunitCount;
} SPACE_DISK_CONTAINER;

/* The metadata block of a space's member disks, in memory. On disk it
 * starts at byte KEST_BLOCK_OFFSET of the whole disk, 32-bit big-endian
 * integers and NUL-padded strings of their full width. */
#define KEST_BLOCK_OFFSET 20480
#define KEST_BLOCK_MAGIC "KESTRAVA_SUPER_BLOCK"
#define KEST_BLOCK_VERSION 4
typedef struct {
    char szMagic[64];
    uint32_t version;
    uint32_t type;
    char szReference[256];
    char szReuseSpaceId[128]; /* version 4 */
    char szDescription[512];  /* version 4 */
    uint32_t extraWord;       /* versions 3 and 4; carried, not interpreted */
    uint32_t hasVG;
    char szVGPath[128];
    char szVGUUID[256];
    uint32_t designedPVCount;
    KLIB_SZ_LIST *pRaidUUIDs; /* one per array, each at most 63 characters */
} KEST_BLOCK;

/* The pool store <vg path>/kest_vg_reserved_area. */
#define KEST_POOL_META_MAGIC "KESTRAVA_POOL_META_SUPER_BLOCK"
#define KEST_POOL_META_LV "kest_vg_reserved_area"
#define KEST_POOL_META_DELETED "@deleted"
#define KEST_POOL_META_FIELD 1024 /* key and value of a record, each */
typedef struct {
    char szMagic[64];
    uint32_t version; /* big-endian on disk */
    uint32_t count;   /* live records; big-endian on disk */
} POOL_META_HEADER;

typedef struct {
    int fd;           /* -1 when closed */
    char szPath[260];
    POOL_META_HEADER header;
} POOL_META;

typedef struct {
    int (*add)(POOL_META *pMeta, const char *szKey, const char *szValue);
    int (*get)(POOL_META *pMeta, const char *szKey, char *szOut, int cbOut);
    int (*keyGet)(POOL_META *pMeta, const char *szValue, char *szOut, int cbOut);
    int (*update)(POOL_META *pMeta, const char *szKey, const char *szValue);
    int (*del)(POOL_META *pMeta, const char *szKey);
    int (*enumerate)(POOL_META *pMeta, KLIB_SZ_HASH **ppHash);
} POOL_META_OPERATORS;

/* A look-up by key, or without key by value. */
typedef struct {
    const char *szKey;
    const char *szValue;
} POOL_META_PAIR;

/* What a pool's logical-volume name stands for. */
typedef struct {
    const KEST_BLOCK *pBlock; /* the space's block, for "lv" */
    const LVM_LV_INFO *pLV;
    const char *szVGPath;
} SPACE_POOL_LV;

/* The reverse: the name for a reference. */
typedef struct {
    const char *szReference;
    const char *szPoolPath;
    const char *szProposedName;
} SPACE_POOL_LV_NAME;

/* One space's description and reused-space id. */
typedef struct _SPACE_META {
    char szName[128]; /* the space's path */
    char szReuseSpaceId[128];
    char szDescription[512];
    struct _SPACE_META *next;
} SPACE_META;

typedef struct {
    const char *szName;
    const char *szReuseSpaceId;
    const char *szDescription;
} SPACE_META_FILTER;

/* Records and chains. */
/* A zeroed record (freed with KESTSpaceInfoFree), or NULL (0x0200). */
KLIB_API SPACE_INFO *KESTSpaceInfoAlloc(void) KLIB_NOEXCEPT;
/* Frees the chain, dropping one reference of each group and array list. */
KLIB_API void KESTSpaceInfoFree(SPACE_INFO *pList) KLIB_NOEXCEPT;
/* Appends pInfo (its next cleared). 0; -1 (0x0D00). */
KLIB_API int KESTSpaceInfoPush(SPACE_INFO **ppList, SPACE_INFO *pInfo) KLIB_NOEXCEPT;
/* Unlinks pInfo (its next cleared) and gives it back, the caller's to
 * free; NULL when it is not in the chain (no code), or with 0x0D00 for
 * NULL. */
KLIB_API SPACE_INFO *KESTSpaceSplitFromList(SPACE_INFO **ppList, SPACE_INFO *pInfo) KLIB_NOEXCEPT;
/* 1 when the chain holds a record with pInfo's path, else 0. */
KLIB_API int KESTSpaceInfoListHas(SPACE_INFO *pList, const SPACE_INFO *pInfo) KLIB_NOEXCEPT;
/* 1 match, 0 not (also for NULL). */
KLIB_API int KESTSpaceFilterMatch(const SPACE_FILTER *pFilter, const SPACE_INFO *pInfo) KLIB_NOEXCEPT;
/* 1 and the first match (ppFound may be NULL; a record of the chain, not
 * a copy), 0 none (*ppFound NULL), -1 with 0x0D00 for NULL criteria. */
KLIB_API int KESTSpaceInfoSearch(SPACE_INFO *pList, const SPACE_FILTER *pFilter, SPACE_INFO **ppFound) KLIB_NOEXCEPT;

/* Every space that matches (a filter path that is a layer's device stands
 * for its space): the number in *ppList (NULL on entry, else 0x0D00; the
 * caller frees the chain with KESTSpaceInfoFree), or -1 with *ppList NULL:
 * 0x0D00, 0x0300 (/tmp/space not root's alone), the map's and the build
 * files' codes. */
KLIB_API int KESTSpaceInfoEnum(const SPACE_FILTER *pFilter, SPACE_INFO **ppList) KLIB_NOEXCEPT;
KLIB_API int KESTSpaceInfoEnumByType(int typeMask, SPACE_INFO **ppList) KLIB_NOEXCEPT;
/* 1 with the spaces of that path in *ppOut (NULL on entry, else 0x0D00;
 * freed with KESTSpaceInfoFree), 0 none, -1 (KESTSpaceInfoEnum's codes). */
KLIB_API int KESTSpaceInfoGet(const char *szPath, SPACE_INFO **ppOut) KLIB_NOEXCEPT;

/* BLKGETSIZE64 of the device (the md request for an array). 0; -1 with
 * *pBytes untouched: 0x0D00, 0x0900 (cannot open), 0x8100 (the request
 * failed). */
KLIB_API int KESTSpaceDeviceSizeGet(const char *szDevPath, uint64_t *pBytes) KLIB_NOEXCEPT;
/* Where the disks sit: counts and KEST_SPACE_CONTAINER_* into *pOut (a
 * path that does not parse is skipped). 0, or -1 with *pOut untouched:
 * 0x0D00, 0x2000 (no internal or expansion-unit disk). */
KLIB_API int KESTSpaceDiskListContainerType(const KLIB_SZ_LIST *pDisks, SPACE_DISK_CONTAINER *pOut) KLIB_NOEXCEPT;
/* A newly allocated UUID of the space (the caller frees it with free()), or
 * NULL: 0x0D00 (NULL, an unknown type), 0x2000 (no array or group record),
 * 0x0200, or the logical volume look-up's code. */
KLIB_API char *KESTSpaceUUIDGet(const SPACE_INFO *pInfo) KLIB_NOEXCEPT;

/* Build-state files. */
KLIB_API SPACE_BUILD_OBJECT *KESTSpaceBuildFileObjectAlloc(void) KLIB_NOEXCEPT;
KLIB_API void KESTSpaceBuildFileObjectFree(SPACE_BUILD_OBJECT *pChain) KLIB_NOEXCEPT;
/* Makes pObject the head of an empty chain, else links it after the head. */
KLIB_API int KESTSpaceBuildFileObjectPush(SPACE_BUILD_OBJECT **ppChain, SPACE_BUILD_OBJECT *pObject) KLIB_NOEXCEPT;
/* Every live builder's file (*ppChain NULL on entry; freed with
 * KESTSpaceBuildFileObjectFree); files of dead ones are deleted. 0, also
 * without /tmp/space; -1 with *ppChain NULL: 0x0D00, 0x0300 (/tmp/space not
 * root's alone), 0x0700 (a file that cannot be read), 0x0200. */
KLIB_API int KESTSpaceBuildFileGet(SPACE_BUILD_OBJECT **ppChain) KLIB_NOEXCEPT;

/* The map file. */
/* /tmp/space, root's and 0755 (what another made there first goes aside
 * when root calls). 0; -1: 0x3C00, 0x0300 (for a caller without root, one
 * that is not its own alone). */
KLIB_API int KESTSpaceTmpFolderCreate(void) KLIB_NOEXCEPT;
/* Writes the map, a dated history copy in /etc/space (the twenty newest
 * kept) and the space-meta file, each replaced whole. 0; -1: 0x3C00 (a
 * folder), 0x0B00 or 0x2800 (a write or its rename), 0x0400 (the lock). */
KLIB_API int KESTSpaceMapFileWrite(const SPACE_INFO *pList, const SPACE_META *pMeta) KLIB_NOEXCEPT;
/* The spaces of a map file appended to *ppList (freed with
 * KESTSpaceInfoFree; a space that cannot be allocated is left out): their
 * number, 0 when the file does not exist, -1 with the list untouched:
 * 0x0D00 (NULL, a name without ".xml"), 0x3100 (not a map). */
KLIB_API int KESTSpaceMapFileParse(const char *szPath, SPACE_INFO **ppList) KLIB_NOEXCEPT;

/* Metadata blocks. */
/* An empty version-4 block with its list (freed with KESTSpaceBlockFree),
 * or NULL (0x0200). */
KLIB_API KEST_BLOCK *KESTSpaceBlockAlloc(void) KLIB_NOEXCEPT;
KLIB_API void KESTSpaceBlockFree(KEST_BLOCK *pBlock) KLIB_NOEXCEPT;
/* Empties the block (version 4). */
KLIB_API void KESTSpaceBlockReset(KEST_BLOCK *pBlock) KLIB_NOEXCEPT;
/* The block of the member's whole disk into pBlock, reset first once the
 * disk is accepted. 1 read, 0 the disk holds no block, -1: 0x0D00 (NULL,
 * the boot device or an unknown port; pBlock untouched), 0x0900 (cannot
 * open), 0x0A00 (a short read, an unknown version or a cut block; pBlock
 * then holds what was decoded). */
KLIB_API int KESTSpaceDiskBlockGet(const char *szMember, KEST_BLOCK *pBlock) KLIB_NOEXCEPT;
/* Writes the block (Set) or an all-zero one (Remove) to the whole disk of
 * every member, each forced to disk before the next; a whole disk of an
 * array above 100 is skipped. 0, or -1 at the first failure (the disks
 * before it written): 0x0D00 (NULL, a member on the boot device or an
 * unknown port), 0x0900 (cannot open), 0x0B00 (the write), 0x0200. */
KLIB_API int KESTSpaceDiskBlockSet(const KLIB_SZ_LIST *pMembers, const KEST_BLOCK *pBlock) KLIB_NOEXCEPT;
KLIB_API int KESTSpaceDiskBlockRemove(const KLIB_SZ_LIST *pMembers) KLIB_NOEXCEPT;
/* Adds the whole disks of the space to *ppDisks (which must exist; it
 * becomes byte-sorted), each once: the list's number of items, or -1
 * (0x0D00, 0x0200). */
KLIB_API int KESTSpaceDiskEnum(const SPACE_INFO *pInfo, KLIB_SZ_LIST **ppDisks) KLIB_NOEXCEPT;
/* The first block a member of the array (Raid) or of the space's arrays
 * (Block; a single disk's own for device type 3) holds. 1 read, 0 none
 * (also when every member failed to read: those failures are only
 * logged), -1 with 0x0D00 for NULL (and the disk's codes for type 3). */
KLIB_API int KESTSpaceRaidBlockGet(const RAID_INFO *pRaid, KEST_BLOCK *pBlock) KLIB_NOEXCEPT;
KLIB_API int KESTSpaceBlockGet(const SPACE_INFO *pInfo, KEST_BLOCK *pBlock) KLIB_NOEXCEPT;
/* Writes the block (Set) or a zero one (Remove) to every whole disk of the
 * space. 0, or -1: 0x0D00, 0x0200, 0x2000 (the space has no disk), or
 * KESTSpaceDiskBlockSet's codes. */
KLIB_API int KESTSpaceBlockSet(const SPACE_INFO *pInfo, const KEST_BLOCK *pBlock) KLIB_NOEXCEPT;
KLIB_API int KESTSpaceBlockRemove(const SPACE_INFO *pInfo) KLIB_NOEXCEPT;

/* Pool metadata. */
/* Opens <szVGPath>/kest_vg_reserved_area with the open flags, reads its
 * header and fills the version's operations. 0 with pMeta->fd open (the
 * caller ends with KESTSpacePoolMetaClose); -1 with pMeta->fd -1: 0x0D00
 * (NULL, a path too long), 0x0900, 0x0A00 (a short header), 0x3100 (bad
 * magic), 0xD100 (a version other than 1). */
KLIB_API int KESTSpacePoolMetaOpen(const char *szVGPath, int flags, POOL_META *pMeta,
                                   POOL_META_OPERATORS *pOps) KLIB_NOEXCEPT;
/* Closes the descriptor and sets it -1; nothing for NULL or a closed one. */
KLIB_API void KESTSpacePoolMetaClose(POOL_META *pMeta) KLIB_NOEXCEPT;
/* Reads the header at the current position. 0, or -1: 0x0D00, 0x0A00. */
KLIB_API int KESTSpacePoolMetaHeaderRead(int fd, POOL_META_HEADER *pHeader) KLIB_NOEXCEPT;
/* Writes the header at the current position. 0, or -1: 0x0D00 (NULL or
 * closed), 0x0B00. */
KLIB_API int KESTSpacePoolMetaHeaderSet(POOL_META *pMeta) KLIB_NOEXCEPT;
/* The value of the pair's key, or without key the key of its value, into
 * szOut. 1 found, 0 not (also for a pair of neither), -1: 0x0D00 (NULL, a
 * size below 1), KESTSpacePoolMetaOpen's codes, the read's. */
KLIB_API int KESTSpacePoolMetaGet(const char *szVGPath, const POOL_META_PAIR *pPair, char *szOut,
                                  int cbOut) KLIB_NOEXCEPT;
/* Every live record into *ppHash (which must exist). 0; -1 (0x0D00,
 * KESTSpacePoolMetaOpen's codes, the read's). */
KLIB_API int KESTSpacePoolMetaEnum(const char *szVGPath, KLIB_SZ_HASH **ppHash) KLIB_NOEXCEPT;
/* 0, also when the key is absent; -1 (0x0D00, KESTSpacePoolMetaOpen's
 * codes, the write's). */
KLIB_API int KESTSpacePoolMetaDelete(const char *szVGPath, const char *szKey) KLIB_NOEXCEPT;
/* The version-1 operations on an open store; each fails with 0x0D00 for a
 * closed store or a NULL argument, 0x0A00 when a record cannot be read,
 * 0x0B00 when one cannot be written. Add: 0; -1 (0x2100 when the key is
 * live). Get (by key) and KeyGet (by value): 1 and the other half into
 * szOut, 0 none. Update and Delete: 1 done, 0 no such key. Enum: 0 with
 * every live record set in *ppHash (which must exist). */
KLIB_API int PoolMetaV1Add(POOL_META *pMeta, const char *szKey, const char *szValue) KLIB_NOEXCEPT;
KLIB_API int PoolMetaV1Get(POOL_META *pMeta, const char *szKey, char *szOut, int cbOut) KLIB_NOEXCEPT;
KLIB_API int PoolMetaV1KeyGet(POOL_META *pMeta, const char *szValue, char *szOut, int cbOut) KLIB_NOEXCEPT;
KLIB_API int PoolMetaV1Update(POOL_META *pMeta, const char *szKey, const char *szValue) KLIB_NOEXCEPT;
KLIB_API int PoolMetaV1Delete(POOL_META *pMeta, const char *szKey) KLIB_NOEXCEPT;
KLIB_API int PoolMetaV1Enum(POOL_META *pMeta, KLIB_SZ_HASH **ppHash) KLIB_NOEXCEPT;
/* Type and reference of a pool's logical volume by its name ("lv" from
 * the block, "volume_<N>", "iscsi_<...>" from the pool store; the store's
 * own volume gives 0 with both untouched). 0; -1: 0x0D00 (NULL, a size
 * below 1, no block or pool path where needed, an unknown name), or
 * KESTSpacePoolMetaGet's codes. */
KLIB_API int KESTSpacePoolLvNameParse(const SPACE_POOL_LV *pLV, char *szReference, int cbReference,
                                      int *pType) KLIB_NOEXCEPT;
/* The logical-volume name for a reference into szName (cut to cbName - 1):
 * "volume_<N>" for "/volume<N>", "lv", the pool store's key of the
 * reference, else the proposed name, else the first free "iscsi_<N>". 0;
 * -1: 0x0D00 (NULL, a size below 1, no pool path where needed), 0x2000 (no
 * free name, or the pool cannot be read). */
KLIB_API int KESTSpacePoolLvNameGet(const SPACE_POOL_LV_NAME *pName, char *szName, int cbName) KLIB_NOEXCEPT;

/* The rebuild and the space descriptions. */
/* Rebuilds the map from the disks: the number of spaces written, -1 (the
 * group listing's, the block allocation's or KESTSpaceMapFileWrite's
 * codes; nothing written). */
KLIB_API int KESTSpaceMapFileDump(void) KLIB_NOEXCEPT;
/* A zeroed record, or NULL (0x0200); Push appends one record (its next
 * cleared; 0, or -1 with 0x0D00); Free frees the chain. */
KLIB_API SPACE_META *KESTSpaceMetaAlloc(void) KLIB_NOEXCEPT;
KLIB_API int KESTSpaceMetaPush(SPACE_META **ppChain, SPACE_META *pMeta) KLIB_NOEXCEPT;
KLIB_API void KESTSpaceMetaFree(SPACE_META *pChain) KLIB_NOEXCEPT;
/* Rewrites the space-meta file whole from the chain (readers see the old
 * file or the new one). 0; -1: 0x0300 (/tmp/space not root's alone),
 * 0x0B00. */
KLIB_API int KESTSpaceMetaDumpToFile(const SPACE_META *pChain) KLIB_NOEXCEPT;
/* The records that match, appended to *ppChain in file order (ppChain may
 * be NULL; the chain is freed with KESTSpaceMetaFree): their number, 0
 * also without a file; -1 with nothing added: 0x0300 (/tmp/space not
 * root's alone), 0x0200, the section list's code. */
KLIB_API int KESTSpaceMetaEnum(const SPACE_META_FILTER *pFilter, SPACE_META **ppChain) KLIB_NOEXCEPT;
/* 0 with the records of that name added to *ppOut (freed with
 * KESTSpaceMetaFree); -1 (0x0D00, KESTSpaceMetaEnum's codes, 0x2200 when
 * there is none). */
KLIB_API int KESTSpaceMetaGet(const char *szName, SPACE_META **ppOut) KLIB_NOEXCEPT;

/* Virtual-space layers: the block devices stacked over a space, bottom to
 * top HA (replication), SNAPSHOT_ORG (a snapshot-origin target) and FCACHE
 * (an SSD cache). Which a space carries is one line of the layer file,
 * UUID="SPACE:<path>,<layer>:<device>,...,REFERENCE:<reference>". */
#define KEST_VSPACE_FCACHE       1
#define KEST_VSPACE_SNAPSHOT_ORG 2
#define KEST_VSPACE_HA           4
#define KEST_VSPACE_ALL          7
#define KEST_VSPACE_LAYER_FILE    "/tmp/vspace_layer.status"
#define KEST_VSPACE_LAYER_LOCK    "/tmp/vspace_layer.lock"
#define KEST_VSPACE_LAYER_ARCHIVE "/etc/space/vspace_layer.conf"
#define KEST_VSPACE_DEVICE_SIZE 128

/* One item of an entry, in line order. */
typedef struct _VSPACE_LAYER_ITEM {
    int type; /* the layer's KEST_VSPACE_* bit, -1 for SPACE and REFERENCE */
    char *szKey;
    char *szValue;
    struct _VSPACE_LAYER_ITEM *next;
} VSPACE_LAYER_ITEM;

/* A look-up by the line's key, or without key by its SPACE device. */
typedef struct {
    const char *szKey;
    const char *szSpacePath;
} VSPACE_LAYER_CRITERIA;

/* A look-up by reference, or without reference by space path. */
typedef struct {
    const char *szReference;
    const char *szSpacePath;
} VSPACE_LAYER_PATH_CRITERIA;

/* The layer file's lock (flock operation LOCK_SH or LOCK_EX), tried for
 * about ten seconds: 0 with the held lock in *ppLock, released (and
 * *ppLock cleared) with KESTVirtualSpaceLayerUnlock; -1 with *ppLock
 * untouched: 0x0D00, 0x0900 (the lock file cannot be opened; a link there
 * is never followed), 0x0400 (not had in time). Unlock of NULL does
 * nothing. */
KLIB_API int KESTVirtualSpaceLayerLock(int operation, FILE **ppLock) KLIB_NOEXCEPT;
KLIB_API void KESTVirtualSpaceLayerUnlock(FILE **ppLock) KLIB_NOEXCEPT;
/* The layer file opened in the fopen mode under the exclusive lock (a link
 * or a file not root's own is refused), ended with
 * KESTVirtualSpaceLayerClose; NULL with 0x0900 (0x0D00 for NULL), the lock
 * then not held. */
KLIB_API FILE *KESTVirtualSpaceLayerOpen(FILE **ppLock, const char *szMode) KLIB_NOEXCEPT;
/* Closes, archives a stream opened for writing, releases the lock. */
KLIB_API void KESTVirtualSpaceLayerClose(FILE *pStream, FILE **ppLock) KLIB_NOEXCEPT;
/* Copies the layer file to KEST_VSPACE_LAYER_ARCHIVE (without a layer file
 * of root's own the copy is removed). 0; -1: 0x3B00 (the copy failed),
 * 0x3900 (the old copy cannot be removed), 0x2A00 (the copy did not run). */
KLIB_API int KESTVirtualSpaceLayerArchive(void) KLIB_NOEXCEPT;
/* Sets each "<key>:<device>" item of the entry in *ppHash (when ppHash is
 * given; it must hold a hash) and appends it to *ppChain (when given; freed
 * with KESTVirtualSpaceLayerItemFree). An item without ':' ends the parse
 * (logged), still 0. -1: 0x0D00 (a NULL entry or *ppHash), 0x0200; what was
 * added before stays, the chain still the caller's to free. */
KLIB_API int KESTVirtualSpaceLayerEntryParse(const char *szEntry, KLIB_SZ_HASH **ppHash,
                                             VSPACE_LAYER_ITEM **ppChain) KLIB_NOEXCEPT;
KLIB_API void KESTVirtualSpaceLayerItemFree(VSPACE_LAYER_ITEM *pChain) KLIB_NOEXCEPT;
/* The entry text of a hash, SPACE first, the layers in table order, then
 * REFERENCE (the caller frees it with free()); NULL for a NULL or empty
 * hash (no code), or with 0x0200. */
KLIB_API char *KESTVirtualSpaceLayerEntryToStr(const KLIB_SZ_HASH *pHash) KLIB_NOEXCEPT;
/* The entry of the line of the criteria's key, or without key of the
 * line whose SPACE device is szSpacePath, set in *ppHash (when given; it
 * must hold a hash; UUID gets the line's key, empty when read by key) and
 * appended to *ppChain (when given; freed with
 * KESTVirtualSpaceLayerItemFree), under the shared lock. 0; -1: 0x0D00,
 * 0x2000 (no layer file of root's own, or no such entry), 0x0400 (the
 * lock), the reader's or KESTVirtualSpaceLayerEntryParse's codes. */
KLIB_API int KESTVirtualSpaceLayerGet(const char *szFile, const VSPACE_LAYER_CRITERIA *pCriteria,
                                      KLIB_SZ_HASH **ppHash, VSPACE_LAYER_ITEM **ppChain) KLIB_NOEXCEPT;
/* Writes the space's line (the entry in table order) and archives the
 * file; a hash with SPACE and REFERENCE but no layer removes the line, an
 * empty hash does nothing. 0; -1: 0x0D00, 0x0200, 0x0400 (the lock), the
 * key file's codes, 0x3B00 (the archive). */
KLIB_API int KESTVirtualSpaceLayerSet(const char *szUUID, const KLIB_SZ_HASH *pHash) KLIB_NOEXCEPT;
/* Removes the line of szUUID, or the whole file for NULL, then archives
 * when archive is set. 0, also without a layer file; -1: 0x0400 (the
 * lock), the key remover's code, 0x3B00 (the archive). */
KLIB_API int KESTVirtualSpaceLayerDelete(const char *szUUID, int archive) KLIB_NOEXCEPT;
/* Empties *ppHash (which must exist) to the space's REFERENCE and SPACE
 * alone. 0; -1 (0x0D00, the hash's code). */
KLIB_API int KESTVirtualSpaceLayerInit(const SPACE_INFO *pSpace, KLIB_SZ_HASH **ppHash) KLIB_NOEXCEPT;
/* The space's layer line into *ppHash (an existing hash is emptied first,
 * NULL gets a new one; a space without a line gets REFERENCE and SPACE) and
 * its UUID into *pszUUID, each only when asked for; both freed with
 * KESTVirtualSpaceCommonInputFree. 0; -1: 0x0D00, 0x0200, the layer file's
 * codes, KESTSpaceUUIDGet's (a hash made here is then freed and *ppHash
 * NULL; a caller's hash stays the caller's). */
KLIB_API int KESTVirtualSpaceCommonInputGet(const SPACE_INFO *pSpace, char **pszUUID,
                                            KLIB_SZ_HASH **ppHash) KLIB_NOEXCEPT;
KLIB_API void KESTVirtualSpaceCommonInputFree(char *szUUID, KLIB_SZ_HASH *pHash) KLIB_NOEXCEPT;
/* The KEST_VSPACE_* bits of the layers the space carries into *pMask. 0;
 * -1 with *pMask untouched (0x0D00, KESTVirtualSpaceCommonInputGet's
 * codes). */
KLIB_API int KESTVirtualSpaceLayerNumGet(const SPACE_INFO *pSpace, int *pMask) KLIB_NOEXCEPT;
KLIB_API int KESTVirtualSpaceLayerPathGet(int type, const VSPACE_LAYER_PATH_CRITERIA *pCriteria, char *szOut,
                                          int cbOut) KLIB_NOEXCEPT;
/* The SPACE device of the line that names szDevice (as any of its items)
 * into szOut. 0; -1: 0x0D00, 0x8100 (the file cannot be opened), 0x0200,
 * 0x0600 (no line names it). */
KLIB_API int KESTVirtualSpaceLayerSpacePathGet(const char *szDevice, char *szOut, int cbOut) KLIB_NOEXCEPT;
/* Fills the mount path and snapshot origin from the layer file (emptied
 * first; a space without a line keeps them empty). 0, also for NULL; -1
 * (0x0200, the layer file's codes). */
KLIB_API int KESTVirtualSpaceInfoCheck(SPACE_INFO *pSpace) KLIB_NOEXCEPT;

/* The layer engine. Each layer is a row of operations; a missing one is
 * NULL. Results >= 0 are success. */
typedef struct {
    const char *szDevice; /* the lower device (create, load), the layer's own (delete, unload) */
    SPACE_INFO *pSpace;
    void *pConfig;        /* the layer's configuration, or NULL */
} VSPACE_OP_ARGS;

#define KEST_VSPACE_CHANGE_REFERENCE 1
#define KEST_VSPACE_CHANGE_RAID_UUID 2
typedef struct {
    int flags;
    SPACE_INFO *pSpace;
    const char *szOldUUID;
    const char *szNewUUID;
    const char *szNewReference;
} VSPACE_CHANGE_ARGS;

typedef struct {
    int spaceType;
    void *pConfig;
    int action; /* 0 to 12 */
    int flags;  /* 1 for action 0 */
} VSPACE_CAN_DO_ARGS;

typedef struct {
    SPACE_INFO *pSpace;
    const char *szDevice; /* the lower device (resize), the layer's own (alive test) */
} VSPACE_DEVICE_ARGS;

typedef struct {
    SPACE_INFO *pSpace;
    void *pConfigs;
} VSPACE_SEARCH_ARGS;

#define KEST_VSPACE_NOT_APPLICABLE (-99)

typedef struct {
    unsigned int type;
    const char *szName;
    int (*create)(const VSPACE_OP_ARGS *pArgs, char *szOut /* KEST_VSPACE_DEVICE_SIZE */);
    int (*del)(const VSPACE_OP_ARGS *pArgs);
    int (*load)(const VSPACE_OP_ARGS *pArgs, char *szOut);
    int (*unload)(const VSPACE_OP_ARGS *pArgs);
    int (*change)(const VSPACE_CHANGE_ARGS *pArgs);
    int (*resize)(const VSPACE_DEVICE_ARGS *pArgs);
    int (*isAlive)(const VSPACE_DEVICE_ARGS *pArgs, int *pAlive);
    int (*init)(int spaceType);
    int (*canDo)(const VSPACE_CAN_DO_ARGS *pArgs);
    int (*isSupport)(void);
    int (*confSearch)(const VSPACE_SEARCH_ARGS *pArgs, void **ppFound);
    void *(*configGet)(void);
    void (*configFree)(void *pConfigs);
    int (*configFix)(void);
} VSPACE_IMPLEMENT;

/* Puts one layer (Create; pConfig NULL: the layer's own configuration of
 * the space) into or takes it out of (Delete) the space's stack, the
 * layers above it taken down and brought back, or takes every layer down
 * for good (DeleteAll); the line of the layer file and the space's record
 * follow. szOut (may be NULL) gets the top device. 0; -1: 0x0D00 (NULL),
 * KESTVirtualSpaceCanDo's reason when the action is not allowed, 0x8100 (a
 * layer above could not be taken down, or the new layer not recorded: it
 * is undone), or the layer's or the layer file's code. */
KLIB_API int KESTVirtualSpaceCreate(SPACE_INFO *pSpace, int type, void *pConfig, char *szOut, int cbOut) KLIB_NOEXCEPT;
KLIB_API int KESTVirtualSpaceDelete(SPACE_INFO *pSpace, int type, char *szOut, int cbOut) KLIB_NOEXCEPT;
KLIB_API int KESTVirtualSpaceDeleteAll(SPACE_INFO *pSpace, char *szOut, int cbOut) KLIB_NOEXCEPT;
/* 1 allowed, 0 not with the reason set: 0xBC00 (no such layer; for action
 * 4, the layer is not there), 0xD100 (not supported), 0x0300 (the layer
 * refuses), 0x8100 (the layers cannot be read), 0x0D00 (an action outside
 * 0..12), 0xC000 (the layer is there already); -1 with 0x0D00 for a NULL
 * space. type is one layer, or 0 or KEST_VSPACE_ALL. *pInvolved (may be
 * NULL) is written once the decision is made. */
KLIB_API int KESTVirtualSpaceCanDo(SPACE_INFO *pSpace, int action, int type, int *pInvolved) KLIB_NOEXCEPT;
/* The layer's row of the table (the library's own, never freed) and its
 * name; NULL with 0xBC00 for a type not in the table. */
KLIB_API const VSPACE_IMPLEMENT *KESTVirtualSpaceImplFind(int type) KLIB_NOEXCEPT;
KLIB_API const char *KESTVirtualSpaceImplNameGet(int type) KLIB_NOEXCEPT;
/* 1 when every layer of the mask can resize online, else 0. */
KLIB_API int KESTVirtualSpaceImplCanResize(int typeMask) KLIB_NOEXCEPT;
/* The device below the layer (the next present layer down, else SPACE)
 * into szOut. 0; -1: 0x0D00, 0x2000 (no SPACE either). */
KLIB_API int KESTVirtualSpaceImplLowerPathGet(int type, const KLIB_SZ_HASH *pHash, char *szOut, int cbOut) KLIB_NOEXCEPT;
/* The layer's own device into szOut (cut to cbOut - 1; untouched unless
 * 0). 0; -1: 0x0D00 (no hash), 0xBC00 (a type not in the table), 0x2000
 * (the layer absent, or with an empty device). */
KLIB_API int KESTVirtualSpaceImplLayerPathGet(const KLIB_SZ_HASH *pHash, int type, char *szOut, int cbOut) KLIB_NOEXCEPT;
/* The top-most present layer's device into szOut, untouched when none. 0. */
KLIB_API int KESTVirtualSpaceImplTopPathGet(const KLIB_SZ_HASH *pHash, char *szOut, int cbOut) KLIB_NOEXCEPT;
/* The space's mount path (top-most layer, emptied first) and snapshot
 * origin from the hash. 0; -1 with 0x0D00 for a NULL space. */
KLIB_API int KESTVirtualSpaceImplPathFill(const KLIB_SZ_HASH *pHash, SPACE_INFO *pSpace) KLIB_NOEXCEPT;
KLIB_API int KESTVirtualSpaceImplUnloadTo(const char *szUUID, SPACE_INFO *pSpace, int type, KLIB_SZ_HASH *pHash,
                                          int mode, char *szOut, int cbOut) KLIB_NOEXCEPT;
KLIB_API int KESTVirtualSpaceImplReload(int type, const char *szDevice, const char *szUUID, SPACE_INFO *pSpace,
                                        KLIB_SZ_HASH *pHash, char *szOut, int cbOut) KLIB_NOEXCEPT;
KLIB_API int KESTVirtualSpaceImplResize(SPACE_INFO *pSpace, int typeMask, KLIB_SZ_HASH *pHash, char *szOut,
                                        int cbOut) KLIB_NOEXCEPT;
KLIB_API int KESTVirtualSpaceImplChange(SPACE_INFO *pSpace, int flags, const char *szNewReference,
                                        const char *szOldUUID, const char *szNewUUID, int typeMask) KLIB_NOEXCEPT;
/* The layer's configurations (NULL for an unknown type), the space's one
 * among them (NULL when none), and their release (nothing for NULL). */
KLIB_API void *KESTVirtualSpaceImplConfigGet(int type) KLIB_NOEXCEPT;
KLIB_API void *KESTVirtualSpaceImplConfSearch(int type, const VSPACE_SEARCH_ARGS *pArgs) KLIB_NOEXCEPT;
KLIB_API void KESTVirtualSpaceImplConfigFree(int type, void *pConfigs) KLIB_NOEXCEPT;
/* One layer on or off its device, the hash following. 0; -1. */
KLIB_API int KESTVirtualSpaceImplLayerCreate(int type, const char *szLower, SPACE_INFO *pSpace, void *pConfig,
                                             KLIB_SZ_HASH **ppHash, char *szOut, int cbOut) KLIB_NOEXCEPT;
KLIB_API int KESTVirtualSpaceImplLayerDelete(int type, const char *szDevice, SPACE_INFO *pSpace,
                                             KLIB_SZ_HASH **ppHash, char *szOut, int cbOut) KLIB_NOEXCEPT;
KLIB_API int KESTVirtualSpaceImplLayerLoad(int type, SPACE_INFO *pSpace, const char *szLower, void *pConfig,
                                           KLIB_SZ_HASH **ppHash, char *szOut, int cbOut) KLIB_NOEXCEPT;
KLIB_API int KESTVirtualSpaceImplLayerUnload(int type, const char *szDevice, SPACE_INFO *pSpace,
                                             KLIB_SZ_HASH **ppHash, char *szOut, int cbOut) KLIB_NOEXCEPT;
/* Unloads only when the layer allows it (action 3). 0; -1. */
KLIB_API int KESTVirtualSpaceImplLayerUnloadChecked(const VSPACE_IMPLEMENT *pRow, const char *szDevice,
                                                    SPACE_INFO *pSpace, KLIB_SZ_HASH *pHash) KLIB_NOEXCEPT;
/* Loads the layer where allowed, else creates it where allowed (one that
 * is allowed to load but does not is not created). 0; -1: 0x0D00, 0xD100
 * (not supported), 0x0300 (neither allowed), 0x8100 (the layer failed). */
KLIB_API int KESTVirtualSpaceImplLayerSetup(const VSPACE_IMPLEMENT *pRow, const char *szLower, SPACE_INFO *pSpace,
                                            void *pConfigs, KLIB_SZ_HASH **ppHash, char *szOut,
                                            int cbOut) KLIB_NOEXCEPT;
/* Every layer down, top first; *pUnloaded the bits of those taken down. */
KLIB_API int KESTVirtualSpaceImplUnloadAll(SPACE_INFO *pSpace, KLIB_SZ_HASH **ppHash, char *szOut, int cbOut,
                                           int *pUnloaded) KLIB_NOEXCEPT;
/* Writes the line, fills the space record, out = the top-most device. */
KLIB_API int KESTVirtualSpaceImplCommit(const char *szUUID, KLIB_SZ_HASH *pHash, SPACE_INFO *pSpace, char *szOut,
                                        int cbOut) KLIB_NOEXCEPT;
/* Whether a walk over the table at layer `type` acts, for stage 1 (all
 * but the wanted), 2 (those after it), 3 (the wanted; later ones set *pHit). */
KLIB_API int KESTVirtualSpaceImplStageCheck(int stage, int type, int wanted, int *pSeen, int *pHit) KLIB_NOEXCEPT;
KLIB_API void *KESTVirtualSpaceImplDlSym(void **ppHandle, const char *szLibrary, const char *szSymbol) KLIB_NOEXCEPT;
KLIB_API void KESTVirtualSpaceImplDlClose(void *pHandle) KLIB_NOEXCEPT;

/* The snapshot-origin target "vol<N>-origin" of a volume "/volume<N>". */
#define KEST_SNAPSHOT_ORIGIN_MARKER "/tmp/snap-origin-module-init"
/* "/dev/mapper/vol<N>-origin", freed with KESTSpaceSnapshotOriginPathFree;
 * NULL for a reference that is no "/volume<N>" (0x0D00), or 0x0200. */
KLIB_API char *KESTSpaceSnapshotOriginPathGet(const char *szReference) KLIB_NOEXCEPT;
KLIB_API void KESTSpaceSnapshotOriginPathFree(char *szPath) KLIB_NOEXCEPT;
/* Makes the volume's target over szDevice and stores its path in the
 * space's szSnapshotOrigin (a stored one that exists: 0, nothing run).
 * 0, or -1: 0x0D00 (NULL, no "/volume<N>" reference, a device that is no
 * block device of a size), 0x2A00 (dmsetup failed). */
KLIB_API int KESTSpaceSnapshotOriginCreate(SPACE_INFO *pSpace, const char *szDevice) KLIB_NOEXCEPT;
/* Takes the stored target down and empties szSnapshotOrigin (none stored:
 * 0). -1: 0x0D00 (NULL, a stored path that is not the reference's own
 * target: nothing run), 0x2A00 (dmsetup failed). */
KLIB_API int KESTSpaceSnapshotOriginRemove(SPACE_INFO *pSpace) KLIB_NOEXCEPT;
/* Reloads the stored target over szDevice's size, suspends and resumes it,
 * stopping at the first failure (NULL or none stored: 0). -1: 0x0D00 (no
 * "/volume<N>" reference, a device refused), 0x2A00 (dmsetup failed). */
KLIB_API int KESTSpaceSnapshotOriginSizeUpdate(SPACE_INFO *pSpace, const char *szDevice) KLIB_NOEXCEPT;
/* Clears the targets of the previous boot, once per boot. 0. */
KLIB_API int KESTSpaceSnapshotOriginInit(void) KLIB_NOEXCEPT;
/* Switches the targets on for every volume (Enable; -1 when the switch
 * cannot be recorded, the volumes listed, or when every volume failed) or
 * off (Disable; failures of single volumes only logged), or for one space
 * through its layer (the layer engine's codes). 0 or -1. */
KLIB_API int KESTSpaceSnapshotOriginEnable(void) KLIB_NOEXCEPT;
KLIB_API int KESTSpaceSnapshotOriginEnableOne(SPACE_INFO *pSpace) KLIB_NOEXCEPT;
KLIB_API int KESTSpaceSnapshotOriginDisable(void) KLIB_NOEXCEPT;
KLIB_API int KESTSpaceSnapshotOriginDisableOne(SPACE_INFO *pSpace) KLIB_NOEXCEPT;
/* Stores in each volume of the chain the path of its target when that is a
 * block device. 0; -1 with 0x0D00 for NULL. */
KLIB_API int KESTSpaceSnapshotOriginPathFill(SPACE_INFO *pList) KLIB_NOEXCEPT;

/* The high-availability library, opened while high availability runs and
 * called by symbol name; one reference per user of the open handle. */
#define KEST_HA_LIBRARY "/usr/kest/kestha/lib/libkestha.so"
#define KEST_HA_RUNNING_MARKER "/tmp/.ha.running"
#define KEST_HA_NOT_RUNNING_MARKER "/tmp/.ha.not.running"
/* 1 when high availability runs, else 0 (kept for the boot in a marker). */
KLIB_API int KESTHAIsRunning(void) KLIB_NOEXCEPT;
/* 0 open and one more reference (each dropped with KESTHADlClose); -2 high
 * availability does not run (no code); -1: 0x0900 the library cannot be
 * opened, 0x0600 it lacks its set-up or that failed (it is closed again,
 * and the next call tries afresh). */
KLIB_API int KESTHADlInit(void) KLIB_NOEXCEPT;
/* 0 and the symbol (NULL when the library lacks it) with one more
 * reference; -2; -1 (0x0D00 for NULL, else KESTHADlInit's codes). */
KLIB_API int KESTHADlGetFP(const char *szSymbol, void **ppFn) KLIB_NOEXCEPT;
KLIB_API void KESTHADlClose(void) KLIB_NOEXCEPT;
/* The library's result, as it gives it (its own -1 sets no code of ours);
 * -1 with 0x0600 (node role: 0) when high availability does not run or the
 * library lacks the call, with KESTHADlInit's code when it cannot be used.
 * The library is open only during the call. */
KLIB_API int KESTHADlSpaceCreate(const char *szSpacePath, const char *szDevice) KLIB_NOEXCEPT;
KLIB_API int KESTHADlSpaceDelete(const char *szSpacePath) KLIB_NOEXCEPT;
KLIB_API int KESTHADlDrbdNameGet(const char *szSpacePath, char *szOut, int cbOut) KLIB_NOEXCEPT;
KLIB_API int KESTHADlLogMessageSend(void *a1, void *a2, void *a3, void *a4) KLIB_NOEXCEPT;
KLIB_API int KESTHADlLogMessageWrite(void *a1, void *a2, void *a3, void *a4) KLIB_NOEXCEPT;
KLIB_API int KESTHADlNodeRoleGet(void) KLIB_NOEXCEPT;

/* Deletion of a space down to its disk blocks, and the space locks. */
/* The same as KESTSpaceDeleteByPath. */
KLIB_API int KESTSpaceRemove(const char *szPath) KLIB_NOEXCEPT;
/* 0, also when no space has that path; -1 (0x0D00, KESTSpaceInfoGet's and
 * KESTSpaceDelete's codes). */
KLIB_API int KESTSpaceDeleteByPath(const char *szPath) KLIB_NOEXCEPT;
/* Takes the space down: its layers, its logical volume or group, its
 * arrays, then the blocks on its disks and the map rebuilt (those two only
 * logged when they fail). 0; -1 at the first step that fails, what went
 * before it gone: 0x0D00 (NULL, an unknown type, a pool without its group
 * record: nothing done), or that step's code. */
KLIB_API int KESTSpaceDelete(SPACE_INFO *pSpace) KLIB_NOEXCEPT;
/* Removes a logical volume of a pool ("/dev/vg<N>") and its pool-metadata
 * record, under the group lock. 0; -1: 0x0D00 (NULL, a pool or name that
 * is not one), the lock's codes, 0x3900 (still listed: its record stays). A
 * record that cannot be deleted is only logged. */
KLIB_API int KESTSpacePoolLvDelete(const char *szPoolPath, const char *szLVPath) KLIB_NOEXCEPT;

#define KEST_SPACE_LOCK_DIR "/tmp/space/lock"
#define KEST_SPACE_LOCK_BATCH          1
#define KEST_SPACE_LOCK_LVM_VG         2
#define KEST_SPACE_LOCK_ISCSI_PROGRESS 4
#define KEST_SPACE_LOCK_ISCSI_LUN      8
#define KEST_SPACE_LOCK_ISCSI_TARGET   16
#define KEST_SPACE_LOCK_ISCSI_MAPPING  32
#define KEST_SPACE_LOCK_ISCSI_ACL      64
#define KEST_SPACE_LOCK_SERVICE        128
#define KEST_SPACE_LOCK_LUN_BACKUP     256
#define KEST_SPACE_LOCK_ISCSI_FAMILY   512
#define KEST_SPACE_LOCK_ISCSI_SNAPSHOT 1024
/* The id to unlock with (>= 0): the lock's semaphore id, or for root when
 * /tmp has no room for the key file an id of no semaphore, held by root's
 * own lock alone. -1: 0x0D00 (an unknown lock), 0x0300 (the lock folders,
 * key file or root's lock file cannot be had), 0x0400 (root's lock file
 * cannot be locked), 0x2E00 when the timeout in seconds passed (-1 waits
 * without limit); a failed ftok, semget or semop is logged and sets no
 * code. */
KLIB_API int KESTSpaceLock(int lockId, int timeoutSeconds) KLIB_NOEXCEPT;
KLIB_API void KESTSpaceUnlock(int semId) KLIB_NOEXCEPT;

/* The machine's memory figures, in KB, as the kernel reports them. */
typedef struct {
    unsigned long memTotal;
    unsigned long memFree;
    unsigned long buffers;
    unsigned long cached;
} KEST_MEM_INFO;
/* 0; -1: 0x0D00 for NULL, 0x2A00 when the figures cannot be read (the
 * record untouched). Each figure is read from its own line (MemTotal,
 * MemFree, Buffers, Cached, in that order); one whose line says something
 * else keeps what the caller set. */
KLIB_API int KESTSystemMemInfoGet(KEST_MEM_INFO *pInfo) KLIB_NOEXCEPT;

/* Which SSD-cache space serves a space: by its reference or path (through
 * its cache device), or by the SSD-cache space's own path. */
typedef struct {
    const char *szReference;
    const char *szSpacePath;
    const char *szSSDPath;
} SPACE_SSD_CACHE_FILTER;
/* 0 and the SSD-cache space in *ppList (NULL on entry; freed with
 * KESTSpaceInfoFree); -1 with *ppList NULL: 0x0D00 (NULL, no criterion),
 * the layer file's codes, the flash-cache library's, or the enumeration's
 * when no such space is mapped. */
KLIB_API int KESTSpaceSSDCacheInfoGet(const SPACE_SSD_CACHE_FILTER *pFilter, SPACE_INFO **ppList) KLIB_NOEXCEPT;

KLIB_END_DECLS

#endif
