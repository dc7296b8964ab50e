/* LVM volume groups: the groups that storage pools and multi-volume spaces
 * put on top of RAID arrays, as the LVM2 tools report them, and their
 * removal with those tools, device-mapper and file commands.
 *
 * C-compatible. Operations return -1 on failure and leave the reason in the
 * error state of kestcore. */
#ifndef KESTLVM_H
#define KESTLVM_H

#include <stdint.h>

#include "kestcore/defs.h"
#include "kestcore/list.h"

KLIB_BEGIN_DECLS

/* Space types of LVM_LV_INFO. */
#define KEST_LVM_SPACE_VOLUME 1
#define KEST_LVM_SPACE_ISCSI  2

/* One logical volume. */
typedef struct _LVM_LV_INFO {
    char szName[128];
    char szPath[257];       /* <VG path>/<LV name> */
    char szUUID[256];
    char szMapperPath[269]; /* /dev/mapper/<VG name>-<LV name> */
    char szReference[1024]; /* a volume mount path or an iSCSI target reference */
    int spaceType;          /* KEST_LVM_SPACE_* */
    uint64_t size;          /* bytes */
    struct _LVM_LV_INFO *next;
} LVM_LV_INFO;

/* A volume group as a space holds it (reference-counted). */
typedef struct {
    int refs;
    char szName[64];
    char szPath[128]; /* /dev/vg<N> */
    char szUUID[256];
    int designedPVCount;
    uint64_t totalSize; /* bytes */
    uint64_t freeSize;
    uint64_t peSize;
    int normal;         /* 1 when the status is "normal" */
    KLIB_SZ_LIST *pPVList;
    LVM_LV_INFO *pLVs;
} LVM_VG_INFO;

/* A volume group as the tools report it. */
typedef struct {
    char szName[64];
    char szPath[128]; /* /dev/<name> */
    char szUUID[256];
    uint64_t size;    /* bytes */
    uint64_t free;
    uint64_t extentSize;
    KLIB_SZ_LIST *pPVList;
    LVM_LV_INFO *pLVs;
} LVM_VG_SB;

typedef struct _LVM_VG_SB_LIST {
    LVM_VG_SB *sb;
    struct _LVM_VG_SB_LIST *next;
} LVM_VG_SB_LIST;

/* One physical volume. */
typedef struct {
    char szPVName[128];
    char szVGPath[128]; /* /dev/<VG name>; empty unless the name begins "vg" */
    char szVGUUID[256];
    int pvCount;        /* the VG's PV count */
} LVM_PV_SB;

typedef struct _LVM_PV_SB_LIST {
    LVM_PV_SB *pv;
    struct _LVM_PV_SB_LIST *next;
} LVM_PV_SB_LIST;

/* A parsed /dev/vg<N>[/<LV>]. */
typedef struct {
    int vgNum;
    char szVGPath[128]; /* /dev/vg<N> */
    char szVGName[64];  /* vg<N> */
    char szLVName[257]; /* empty for a VG path */
} LVM_PATH;

/* Criteria of KESTLvmVgSbListSearch; either may be NULL. */
typedef struct {
    const char *szVGUUID;
    const char *szPVName;
} LVM_VG_SEARCH;

/* Records and lists. The allocators give a zeroed record (with an empty PV
 * list where it has one), or NULL with 0x0200. */
/* Freed with KESTLvmVgInfoFree. */
KLIB_API LVM_VG_INFO *KESTLvmVgInfoAlloc(void) KLIB_NOEXCEPT;
/* Drops one reference; frees the record (its PV list and LVs) at the last.
 * The references left: 0 once freed, and for NULL. */
KLIB_API int KESTLvmVgInfoFree(LVM_VG_INFO *pInfo) KLIB_NOEXCEPT;
/* Freed with KESTLvmLvListFree, or by the list it is pushed onto. */
KLIB_API LVM_LV_INFO *KESTLvmLvInfoAlloc(void) KLIB_NOEXCEPT;
/* Appends pLV (its next cleared) to *ppList, which takes it:
 * KESTLvmLvListFree frees it. 0; -1 (0x0D00). */
KLIB_API int KESTLvmLvListPush(LVM_LV_INFO **ppList, LVM_LV_INFO *pLV) KLIB_NOEXCEPT;
/* A copy of the chain (freed with KESTLvmLvListFree), or NULL: for an
 * empty chain, or with 0x0200 (nothing left to free). */
KLIB_API LVM_LV_INFO *KESTLvmLvListDup(const LVM_LV_INFO *pList) KLIB_NOEXCEPT;
KLIB_API void KESTLvmLvListFree(LVM_LV_INFO *pList) KLIB_NOEXCEPT;
/* Freed with KESTLvmVgSbFree (its PV list and LVs with it). */
KLIB_API LVM_VG_SB *KESTLvmVgSbAlloc(void) KLIB_NOEXCEPT;
KLIB_API void KESTLvmVgSbFree(LVM_VG_SB *pSb) KLIB_NOEXCEPT;
KLIB_API void KESTLvmVgSbListFree(LVM_VG_SB_LIST *pList) KLIB_NOEXCEPT;
/* Puts pPV first in *ppList, which takes it: KESTLvmPvSbListFree frees it.
 * 0; -1 (0x0D00, 0x0200: pPV is still the caller's). */
KLIB_API int KESTLvmPvSbListPush(LVM_PV_SB_LIST **ppList, LVM_PV_SB *pPV) KLIB_NOEXCEPT;
KLIB_API void KESTLvmPvSbListFree(LVM_PV_SB_LIST *pList) KLIB_NOEXCEPT;

/* Every VG the tools report, each with its PVs and LVs: the number listed
 * (a new list into *ppList, freed with KESTLvmVgSbListFree), 0 when none
 * or when the model has no RAID support (*ppList then untouched), -1
 * (0x0D00; 0x2A00 the tool; 0x2000 a VG the tool names no PV of;
 * 0x0200), *ppList then untouched and nothing left to free. A VG line that
 * cannot be read is skipped; a VG whose LVs cannot be read has none. */
KLIB_API int KESTLvmVgSbEnum(LVM_VG_SB_LIST **ppList) KLIB_NOEXCEPT;
/* 1 with *ppSb the first VG of that UUID or holding that PV (the list's
 * record, not a copy); 0 (*ppSb NULL); -1 (0x0D00). */
KLIB_API int KESTLvmVgSbListSearch(LVM_VG_SB_LIST *pList, const LVM_VG_SEARCH *pSearch, LVM_VG_SB **ppSb) KLIB_NOEXCEPT;
/* Every PV: the number listed (a new list into *ppList, NULL for none,
 * freed with KESTLvmPvSbListFree; lines that cannot be read skipped), -1
 * (0x0D00, 0x2A00 the tool, 0x0200; *ppList then untouched). */
KLIB_API int KESTLvmPvSbEnum(LVM_PV_SB_LIST **ppList) KLIB_NOEXCEPT;
/* One line of the PV report into the caller's record. 0; -1 (0x0D00,
 * 0x4000 for a line of fewer than two characters). */
KLIB_API int KESTLvmPvParseLine(const char *szLine, LVM_PV_SB *pPV) KLIB_NOEXCEPT;
/* Rescans the PVs. 0; -1 (0x2A00). */
KLIB_API int KESTLvmPvScan(void) KLIB_NOEXCEPT;
/* /dev/<vg>/<lv> of the LV on a PV. 0; -1 (0x0D00, 0x2A00 the tool,
 * 0x4000 a line that cannot be read, 0x0100 when it does not fit, 0x2000
 * no LV on that PV). */
KLIB_API int KESTLvmGetLvPath(const char *szPV, char *szOut, int cbOut) KLIB_NOEXCEPT;
/* The UUID of an LV (cut to fit). 0 (the buffer untouched when the tool
 * said nothing); -1 (0x0D00, 0x2A00 the tool). */
KLIB_API int KESTLvmLvUUIDGet(const char *szLVPath, char *szOut, int cbOut) KLIB_NOEXCEPT;
/* /dev/vg<N> or /dev/vg<N>/<LV>. 0; -1 (0x0D00; *pPath then untouched). */
KLIB_API int KESTLvmPathParse(const char *szPath, LVM_PATH *pPath) KLIB_NOEXCEPT;
/* 1 when the model supports RAID, else 0. */
KLIB_API int KESTLvmSupportCheck(void) KLIB_NOEXCEPT;

/* Removes every VG and PV on the data disks (one removal's failure is
 * tried again on the next pass). 0; -1 (the scan's or the PV list's code;
 * 0x3900 when PVs are still there after as many passes as there were PVs,
 * and one). */
KLIB_API int KESTLvmRemoveAll(void) KLIB_NOEXCEPT;
/* Removes a VG, the listed PVs and its device nodes. 0; -1 only for a NULL
 * path. */
KLIB_API int KESTLvmRemove(const char *szVGPath, const KLIB_SZ_LIST *pPVList) KLIB_NOEXCEPT;
/* Removes a VG /dev/vg<N> and its directory. 0; -1 (0x0D00 for another
 * path, 0x2A00 a tool that failed). */
KLIB_API int KESTLvmVgRemove(const char *szVGPath) KLIB_NOEXCEPT;
/* Removes the device-mapper nodes and the directory of /dev/vg<N>; what
 * fails is logged only, another path does nothing. */
KLIB_API void KESTLvmRemoveDev(const char *szVGPath) KLIB_NOEXCEPT;
/* Unmounts and removes the LV on a PV with its snapshots, its VG and the
 * PV; the steps' failures are logged only. 0 (also when no LV of the PV is
 * found, whatever the reason); -1 (0x0D00, 0x0900 /proc/mounts, 0xBE00 an
 * LV path without a VG). */
KLIB_API int KESTLvmRmLvPath(const char *szPV) KLIB_NOEXCEPT;
/* lvremove -f of <VG path>/<LV name>. 0; -1 (0x0D00, 0x2A00). */
KLIB_API int KESTLvmLvRemove(const char *szVGPath, const char *szLVName) KLIB_NOEXCEPT;
/* pvremove -ff -y of a PV. 0; -1 (0x0D00, 0x2A00). */
KLIB_API int KESTLvmPvRemove(const char *szPV) KLIB_NOEXCEPT;

KLIB_END_DECLS

#endif
