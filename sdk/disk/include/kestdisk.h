/* Disks: classification of block-device paths, partition and system-device
 * paths, size, model and temperature, single sectors, and the status of
 * disk-wiping runs.
 *
 * C-compatible. Functions return -1 on failure with the error state set
 * unless stated. */
#ifndef KESTDISK_H
#define KESTDISK_H

#include <stdint.h>

#include "kestcore/defs.h"

KLIB_BEGIN_DECLS

/* Container bits of KEST_DISK_PATH. */
#define KEST_DISK_CONTAINER_INTERNAL 1
#define KEST_DISK_CONTAINER_EUNIT    2
#define KEST_DISK_CONTAINER_USB      4
#define KEST_DISK_CONTAINER_ESATA    8
#define KEST_DISK_CONTAINER_CACHE    32

/* Where a disk sits (16 bytes). */
typedef struct {
    int index;     /* 1-based position of the disk in its container */
    int container; /* one KEST_DISK_CONTAINER_* bit */
    int unit;      /* always 0 */
    int partition; /* 0 for a whole disk */
} KEST_DISK_PATH;

#define KEST_DISK_PATH_MAX 128

typedef struct {
    KEST_DISK_PATH path;
    char szDevPath[KEST_DISK_PATH_MAX]; /* the whole disk, /dev/sdX */
    char szModel[KEST_DISK_PATH_MAX];
    uint64_t size;                      /* bytes, a multiple of 512 */
    int temperature;                    /* degrees C; -1 unknown; 0 for readings above 200 */
} KEST_DISK_INFO;

/* The container bit of a port type (DISK_PORT_TYPE): internal 1, eSATA 8,
 * expansion unit 2, USB 4, cache 32; -1 for any other type. */
KLIB_API int KESTDiskPortTypeToContainer(int portType) KLIB_NOEXCEPT;

/* Classifies /dev/sdX[N] or sdX[N]. 0 or -1 (0x0D00 also for a device on
 * no known port). */
KLIB_API int KESTDiskPathParse(const char *szPath, KEST_DISK_PATH *pPath) KLIB_NOEXCEPT;

/* Fills a newly allocated record (free it with KESTDiskInfoFree) for a disk
 * or partition path. 1; 0 when the device holds no medium (*ppInfo is then
 * NULL); -1. */
KLIB_API int KESTDiskInfoGet(const char *szPath, KEST_DISK_INFO **ppInfo) KLIB_NOEXCEPT;
KLIB_API void KESTDiskInfoFree(KEST_DISK_INFO *pInfo) KLIB_NOEXCEPT;

/* 1 when the device opens and answers its size, 0 otherwise; -1 for NULL. */
KLIB_API int KESTDiskIsExist(const char *szDevPath) KLIB_NOEXCEPT;
/* The first line of the disk's model file. 0 or -1. */
KLIB_API int KESTDiskModelGet(const char *szDevPath, char *szModel, int cbModel) KLIB_NOEXCEPT;
/* Degrees C, 0 for readings above 200, -1 when unknown (also for NULL or a
 * disk not running): unknown is no failure, and the error state says
 * nothing then. */
KLIB_API int KESTDiskTemperatureGet(const char *szDevPath) KLIB_NOEXCEPT;
/* 1 when the kernel's state of the disk begins "running", else 0. */
KLIB_API int KESTDiskIsRunning(const char *szDevPath) KLIB_NOEXCEPT;
/* Size in 512-byte sectors. 1; 0 when no medium; -1. */
KLIB_API int KESTDiskSizeGet(const char *szDevPath, uint64_t *pSectors) KLIB_NOEXCEPT;
/* Size of /dev/<szName> in MiB. 0 or -1 (0x6C00). */
KLIB_API int KESTDiskUSBGetInfo(const char *szName, uint64_t *pSizeMiB) KLIB_NOEXCEPT;
/* Reads sector ullSector (512 bytes) of a device name or /dev path. 0 or -1. */
KLIB_API int KESTReadOneSectorFromDev(const char *szDev, unsigned long long ullSector,
                                      unsigned char *pBuf) KLIB_NOEXCEPT;

/* The partition number of a path (its disk part, everything before the first
 * digit 1 to 9, into szDiskPart); 0 for a path that is its disk part alone;
 * -1 for bad arguments or a disk part that does not fit cbDiskPart. */
KLIB_API int KESTDiskPartitionNumGet(const char *szPartPath, char *szDiskPart, int cbDiskPart) KLIB_NOEXCEPT;
/* The path cut at its first decimal digit. 0 or -1. */
KLIB_API int KESTDiskPartitionNumRemove(const char *szPartPath, char *szDiskPath, int cbDiskPath) KLIB_NOEXCEPT;
/* <name><n> and /dev/<name><n> for a disk path. 0, or -1 (also when the
 * result does not fit). */
KLIB_API int KESTDiskDevicePartitionNameGet(const char *szDiskPath, int partition, char *szOut,
                                            int cbOut) KLIB_NOEXCEPT;
KLIB_API int KESTDiskDevicePartitionPathGet(const char *szDiskPath, int partition, char *szOut,
                                            int cbOut) KLIB_NOEXCEPT;
/* The system partition's device (/dev/md0, or /dev/sda1 without RAID) and
 * the first data device (/dev/md2, or /dev/sda3). 0 or -1. */
KLIB_API int KESTDiskSysDevicePathGet(char *szDevPath, int cbDevPath) KLIB_NOEXCEPT;
KLIB_API int KESTDiskFirstDataDevicePathGet(char *szDevPath, int cbDevPath) KLIB_NOEXCEPT;

/* Disk wiping. A runner writes its progress "%llu/%llu\n" (bytes done,
 * bytes total) into KEST_DISK_DD_STATUS_DIR "/kestdd.<name>.<pid>", where
 * name is the disk path after its last '/' and pid the runner's process id.
 * The directory and the files must be root's alone (the directory not
 * writable by group or others); anything else there is disregarded. */
#define KEST_DISK_DD_STATUS_DIR "/tmp/kestdd"

/* The status file of a live runner for the disk (its path into szFile when
 * given, its pid into *pPid when given); files of dead runners are removed.
 * 0, or -1 with 0x2000 when there is none (0x0100 when szFile is too
 * small). */
KLIB_API int KESTDiskDDStatusFileGet(const char *szDiskPath, char *szFile, int cbFile, int *pPid) KLIB_NOEXCEPT;
/* Progress of the disk's runner in MiB; 0 with the outputs untouched when
 * there is no readable status; -1 with 0x0A00 when the status does not
 * parse. */
KLIB_API int KESTDiskDDStatusGet(const char *szDiskPath, uint64_t *pDoneMiB, uint64_t *pTotalMiB) KLIB_NOEXCEPT;
/* Kills the disk's runner. 0 (also when there is none) or -1. */
KLIB_API int KESTDiskDDKill(const char *szDiskPath) KLIB_NOEXCEPT;

KLIB_END_DECLS

#endif
