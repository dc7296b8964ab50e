#ifndef UPDT_FLASH_H
#define UPDT_FLASH_H

#include <kestcore.h>

#include "updt_bootfile.h"

KLIB_BEGIN_DECLS

/* ---- Flash update engine ----
 *
 * For models that boot from raw NOR flash: the boot images live in the
 * partitions /dev/mtd<N> (row N of the flash table is /dev/mtd<N>), sized in
 * erase blocks. The engine sizes the images against the partitions,
 * re-partitions when one no longer fits, backs partitions up, writes the
 * images with dd and can roll back. No step of the updater calls it on the
 * platforms built here. */

#define UPDT_FLASH_PARTS        8
#define UPDT_FLASH_BACKUP_DIR   "b@ckup"     /* under the updater directory */
#define UPDT_FLASH_BOOT_IMAGE   "RedBoot.msys"
#define UPDT_FLASH_BOOT_PART    "RedBoot"
#define UPDT_FLASH_DD_BLOCK     16384

/* The flash table: its rows (part, file, start, size, datalen, balance,
 * resize, fneedupdate), the erase-block size that counts every block, and
 * the flash size. */
typedef struct {
    int count;
    uint32_t erasesize;
    uint32_t flashsize;
    UPDT_PATCH_INFO rows[UPDT_FLASH_PARTS];
} UPDT_FLASH_TABLE;

/* One RedBoot FIS directory entry, in the boot loader's 32-bit layout
 * (256 bytes). An entry whose name starts with 0xFF is free. */
typedef struct {
    char name[16];
    uint32_t flash_base;
    uint32_t mem_base;
    uint32_t size;
    uint32_t entry_point;
    uint32_t data_length;
    uint8_t reserved[212];
    uint32_t desc_cksum;
    uint32_t file_cksum;
} UPDT_FIS_ENTRY;

/* Compares dotted release texts component by component: numbers by value,
 * words as "alpha" -30, "beta" -20, "rc" -10, any other 0; a non-empty text
 * is greater than an empty one, the one with more components greater.
 * 1, 0 or -1. */
KLIB_API int UPDTBuildPhaseCompare(const char *szA, const char *szB) KLIB_NOEXCEPT;

/* MEMGETINFO of szDevice into pInfo (at least 32 bytes). 0 or -1. */
KLIB_API int KESTMTDGetDeviceInfo(const char *szDevice, void *pInfo, int cbInfo) KLIB_NOEXCEPT;
/* Locks (blLock 1) or unlocks the whole device. 0 or -1. */
KLIB_API int KESTMTDILock(const char *szDevice, int blLock) KLIB_NOEXCEPT;
KLIB_API int KESTMTDLockPartition(const char *szDevice) KLIB_NOEXCEPT;
KLIB_API int KESTMTDUnlockPartition(const char *szDevice) KLIB_NOEXCEPT;

/* The device of a partition name in /proc/mtd ("/dev/mtd<N>"). 0, or -1
 * for an unknown name. */
KLIB_API int SzUPDTGetDeviceByName(const char *szName, char *szDevice, int cbDevice) KLIB_NOEXCEPT;
/* Locks (1) or unlocks (0) the "RedBoot Config" and "FIS Directory"
 * partitions. 0 or -1. */
KLIB_API int UPDTLockAll(int blLock) KLIB_NOEXCEPT;

/* The row of a partition name, or -1 ("unknown partition name"). */
KLIB_API int GetIdxByName(const UPDT_FLASH_TABLE *pTable, const char *szPart) KLIB_NOEXCEPT;
/* Start, size and data length of an entry into a row; balance = the
 * entry's blocks less the data's (rounded up); resize and fneedupdate 0. */
KLIB_API int UPDTFisEntryToPatchInfo(const UPDT_FIS_ENTRY *pEntry, uint32_t erasesize,
                                     UPDT_PATCH_INFO *pRow) KLIB_NOEXCEPT;
/* Fills the rows named in pTable (part and file set) from the FIS
 * directory and the images of szDir. 0 or -1. */
KLIB_API int UPDTInitPatchInfo(UPDT_FLASH_TABLE *pTable, const char *szDir) KLIB_NOEXCEPT;

/* The partition table of /dev/mtd0: eight sizes and offsets in bytes into
 * pSizes and pOffsets. 8 or -1. */
KLIB_API int UPDTMSysGetPartitionInfo(uint32_t *pSizes, uint32_t *pOffsets) KLIB_NOEXCEPT;
/* Formats the flash and sets the table of eight sizes in erase blocks
 * (count must be 8). 0 or -1. */
KLIB_API int UPDTMSysFormat(const uint32_t *pBlocks, int count) KLIB_NOEXCEPT;
/* Fills the rows (part and file set, row N being /dev/mtd<N>) from the
 * partition table and the images of szDir. 0 or -1. */
KLIB_API int UPDTMSysInitPatchInfo(UPDT_FLASH_TABLE *pTable, const char *szDir) KLIB_NOEXCEPT;
/* Gives every row with a negative balance erase blocks from the resizable
 * partition with the largest balance, recomputes the offsets and marks the
 * moved partitions for writing. 0, or -1 ("negative balance"). */
KLIB_API int ErrUPDTAdjustPartitionSize(UPDT_FLASH_TABLE *pTable) KLIB_NOEXCEPT;
/* Re-partitions when needed and writes every row that needs it from
 * szDir or, when szDir lacks the image, from its backup. 0 or -1. */
KLIB_API int UPDTMSysDoPatch(UPDT_FLASH_TABLE *pTable, const char *szDir) KLIB_NOEXCEPT;
/* Copies partition row iRow into <szDir>/b@ckup/mtd_<part>; with blFresh
 * the backup directory is made afresh first. 0 or -1. */
KLIB_API int UPDTBackupOldPartition(const UPDT_FLASH_TABLE *pTable, int iRow, const char *szDir,
                                    int blFresh) KLIB_NOEXCEPT;
/* Writes the backups back, re-partitioning to pOld's layout first when the
 * table differs from it. 0 or -1. */
KLIB_API int UPDTMSysRollBack(const UPDT_FLASH_TABLE *pOld, const char *szDir) KLIB_NOEXCEPT;

/* 0 when both files hold the same bytes, else -1. */
KLIB_API int UPDTVerifyFile(const char *szA, const char *szB) KLIB_NOEXCEPT;
/* Copies szSrc to szDst whole. 0 or -1. */
KLIB_API int UPDTCopyFile(const char *szSrc, const char *szDst) KLIB_NOEXCEPT;
/* The CRC and size cksum reports for the file. 0 or -1. */
KLIB_API int UPDTFileChecksumGet(const char *szFile, unsigned long *pCrc, unsigned long *pSize) KLIB_NOEXCEPT;

KLIB_END_DECLS

#if defined(__cplusplus)
static_assert(sizeof(UPDT_FIS_ENTRY) == 256, "RedBoot's FIS entry");
#else
_Static_assert(sizeof(UPDT_FIS_ENTRY) == 256, "RedBoot's FIS entry");
#endif

#endif
